// The main page's frame in Chromium against the test host: start-up, the settings
// store and its saves, navigation, the sidebar, the update bar, the browser's own
// keys and menu, and how it looks in both palettes at two scales.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  axe,
  closeBrowser,
  closePage,
  fits,
  launchBrowser,
  openPage,
  pageErrors,
  shoot,
  startHost,
  waitFor,
} from "./harness.mjs";

const SETTINGS = {
  shortcut: "Ctrl+Win",
  shortcut_mode: "hold",
  microphone: null,
  model: "parakeet_v3",
  language: "auto",
  cleanup_mode: "basic",
  emoji_policy: "never",
  sound_set: "click",
  sound_volume: 0.5,
  launch_at_login: false,
  onboarding_complete: true,
  press_enter_command: false,
  scratch_command: false,
};
const KEYS = Object.keys(SETTINGS);
const PANES = ["home", "general", "model", "cleanup", "dictionary", "corrections", "snippets", "about"];
const READY = { phase: "idle", model: { id: SETTINGS.model, state: "ready", backend: "CPU" } };

before(() => launchBrowser());
after(() => closeBrowser());

// One host per test; every page it served must end without a script error.
async function session(options, body) {
  const host = await startHost({ settings: SETTINGS, ...options });
  const pages = [];
  try {
    await body(host, async (opts) => {
      const page = await openPage(host, { page: "main", ...opts });
      pages.push(page);
      return page;
    });
    for (const page of pages) assert.deepEqual(pageErrors(page), [], "no page errors");
  } finally {
    for (const page of pages) await closePage(page).catch(() => {});
    await host.close();
  }
}

const until = (fn, what, timeout = 5000) => waitFor(fn, { what, timeout });

function saves(host) {
  return host.commands("main").filter((c) => c.cmd === "save_settings").map((c) => c.args.settings);
}

async function frame(host, open, options = {}) {
  await host.control({ op: "status", set: READY });
  const page = await open(options);
  await page.waitForSelector(".app .sidebar");
  return page;
}

test("start: the start text until the first status, which a failed get_status leaves to the event", async () => {
  await session({}, async (host, open) => {
    await host.control({ op: "fail", cmd: "get_status", error: "not yet", times: 1 });
    const page = await open();
    await until(() => host.commands("main").some((c) => c.cmd === "get_status"), "get_status");
    await page.waitForTimeout(300);
    assert.equal(await page.textContent("#root"), "Starting Quelvorant…");
    assert.equal(await page.$(".app"), null);
    await host.control({ op: "status", set: READY });
    await page.waitForSelector(".app .sidebar");
  });
});

test("start: settings that cannot be loaded show their text and nothing else", async () => {
  await session({}, async (host, open) => {
    await host.control({ op: "fail", cmd: "get_settings", error: "Couldn't read the settings file", times: 1 });
    const page = await open();
    await page.waitForFunction(() => document.getElementById("root").textContent.startsWith("Couldn't"));
    assert.equal(await page.textContent("#root"), "Couldn't load settings: Couldn't read the settings file");
    assert.equal(await page.$(".sidebar"), null);
    await shoot(page, "frame-settings-error");
  });
});

// The saves are driven through the General pane's "Launch at login" switch and
// "Mode" control; a branch that still has the stand-in pane skips them.
async function generalControls(page, t) {
  await page.click('[data-pane="general"]');
  await page.waitForTimeout(300);
  const launch = page.getByRole("switch", { name: "Launch at login" });
  if ((await launch.count()) === 0) {
    t.skip("the General pane is a stand-in on this branch");
    return null;
  }
  return launch;
}

test("saves: three quick changes go out one after another, each the whole newest record", async (t) => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    const launch = await generalControls(page, t);
    if (!launch) return;
    // The three clicks must all land while the first save waits, even on a loaded machine.
    await host.control({ op: "delay", cmd: "save_settings", ms: 2500, times: 3 });
    host.clearCommands();

    await launch.click();
    await page.getByRole("radio", { name: "Toggle" }).click();
    await launch.click();
    // Shown at once, before any save has answered.
    assert.equal(await launch.getAttribute("aria-checked"), "false");
    assert.equal(await page.getByRole("radio", { name: "Toggle" }).getAttribute("aria-checked"), "true");

    const final = { ...SETTINGS, shortcut_mode: "toggle", launch_at_login: false };
    await until(() => saves(host).length === 3, "three saves", 20000);
    const sent = saves(host);
    for (const record of sent) assert.deepEqual(Object.keys(record).sort(), [...KEYS].sort(), "every key in every save");
    // The first save started before the other two clicks; each later one carries them all.
    assert.deepEqual(sent[0], { ...SETTINGS, launch_at_login: true });
    assert.deepEqual(sent[1], final);
    assert.deepEqual(sent[2], final);
    await until(() => host.readSettings().shortcut_mode === "toggle", "the file");
    await page.waitForTimeout(500);
    assert.deepEqual(host.readSettings(), final);
    assert.equal(saves(host).length, 3, "no save beyond the three");
    assert.equal(await launch.getAttribute("aria-checked"), "false");
  });
});

test("saves: a failed save puts the control back and leaves the file alone", async (t) => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    const launch = await generalControls(page, t);
    if (!launch) return;
    const before = host.readSettings();
    await host.control({ op: "fail", cmd: "save_settings", error: "Couldn't save settings: disk full", times: 1 });
    await launch.click();
    await page.getByText("Couldn't save settings: disk full").waitFor();
    assert.equal(await launch.getAttribute("aria-checked"), "false");
    assert.deepEqual(host.readSettings(), before);
    assert.equal(saves(host).length, 1);
  });
});

test("saves: a settings event while a change waits: the change is sent over the event's record", async (t) => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    const launch = await generalControls(page, t);
    if (!launch) return;
    await host.control({ op: "delay", cmd: "save_settings", ms: 1500, times: 2 });
    host.clearCommands();
    const toggle = page.getByRole("radio", { name: "Toggle" });
    await toggle.click();
    await until(() => saves(host).length === 1, "the first save");
    await launch.click();

    // Another writer's record, which arrives while the first save runs.
    const event = { ...SETTINGS, shortcut_mode: "toggle", emoji_policy: "expressive" };
    await host.control({ op: "emit", window: "main", event: "settings", payload: event });
    await page.waitForTimeout(200);
    assert.equal(await launch.getAttribute("aria-checked"), "true", "the waiting change stays on screen");

    await until(() => saves(host).length === 2, "the second save", 10000);
    const calls = host.commands("main").filter((c) => c.cmd === "save_settings");
    assert.deepEqual(calls[0].args.base, SETTINGS, "each save names the record it was edited from");
    assert.deepEqual(calls[1].args.settings, { ...event, launch_at_login: true });
    assert.deepEqual(calls[1].args.base, event);
    await until(() => host.readSettings().launch_at_login === true, "the change in the file", 10000);
    assert.equal(await launch.getAttribute("aria-checked"), "true");
  });
});

test("navigation: the sidebar's items and the navigate event, which ignores other names", async () => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    const shown = () => page.getAttribute(".content-column", "data-pane");
    assert.equal(await shown(), "home");
    for (const id of PANES) {
      await page.click(`[data-pane="${id}"]`);
      assert.equal(await shown(), id);
      assert.equal(await page.getAttribute(`.nav-item[data-pane="${id}"]`, "aria-current"), "page");
      assert.equal(await page.$$eval('.nav-item[aria-current="page"]', (items) => items.length), 1);
    }
    await host.control({ op: "emit", window: "main", event: "navigate", payload: "general" });
    await until(async () => (await shown()) === "general", "navigate general");
    for (const payload of ["settings", "", "Home", "model ", null, 3]) {
      await host.control({ op: "emit", window: "main", event: "navigate", payload });
    }
    await host.control({ op: "emit", window: "main", event: "navigate", payload: "model" });
    await until(async () => (await shown()) === "model", "navigate model");
    // Everything sent before the last valid name was ignored, not merely overtaken.
    await host.control({ op: "emit", window: "main", event: "navigate", payload: "settings" });
    await page.waitForTimeout(200);
    assert.equal(await shown(), "model");
  });
});

test("navigation: a navigate during onboarding shows its pane once onboarding ends", async () => {
  await session({ settings: { ...SETTINGS, onboarding_complete: false } }, async (host, open) => {
    await host.control({ op: "status", set: READY });
    const page = await open();
    await page.waitForSelector(".onboarding-frame");
    assert.equal(await page.$(".sidebar"), null, "onboarding stands in for sidebar and panes");
    await host.control({ op: "emit", window: "main", event: "navigate", payload: "model" });
    await host.control({ op: "emit", window: "main", event: "navigate", payload: "settings" });
    // Through onboarding the quickest way it offers: skipping where it can.
    for (let step = 0; step < 6 && !(await page.$(".app .sidebar")); step++) {
      const skip = page.getByRole("button", { name: "Skip setup" });
      if (await skip.isVisible().catch(() => false)) await skip.click();
      else await page.click(".onboarding-frame .button.primary");
      await page.waitForTimeout(300);
    }
    await page.waitForSelector(".app .sidebar");
    assert.equal(await page.getAttribute(".content-column", "data-pane"), "model");
  });
});

test("sidebar: attention dots and the foot by phase", async () => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    const dots = () =>
      page.$$eval(".nav-item", (items) =>
        items.filter((i) => i.querySelector('.attention[title="Needs attention"]')).map((i) => i.dataset.pane),
      );
    const cases = [
      [{ model: { id: "m", state: "ready", backend: "CPU" }, hotkey: { active: true, message: null }, platform_supported: true, microphone_blocked: false }, []],
      [{ model: { id: "m", state: "loading" } }, []],
      [{ model: { id: "m", state: "not_installed" } }, ["model"]],
      [{ model: { id: "m", state: "failed", message: "bad" } }, ["model"]],
      [{ model: { id: "m", state: "ready", backend: "CPU" }, hotkey: { active: false, message: "taken" } }, ["general"]],
      [{ platform_supported: false }, []],
      [{ microphone_blocked: true }, ["general"]],
      [{ model: { id: "m", state: "unsupported", message: "no AVX2" } }, ["general", "model"]],
    ];
    for (const [set, expected] of cases) {
      await host.control({ op: "status", set });
      await until(async () => JSON.stringify(await dots()) === JSON.stringify(expected), `dots ${JSON.stringify(set)}`);
    }
    const foot = () => page.textContent(".sidebar-foot");
    for (const [phase, text] of [["recording", "Recording"], ["processing", "Transcribing"], ["idle", "On-device"]]) {
      await host.control({ op: "status", set: { phase } });
      await until(async () => (await foot()).trim() === text, `foot ${phase}`);
    }
  });
});

test("update bar: a row per state, Update now and Try again, dismissed per version", async () => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    const base = { current_version: "0.1.1", offer: null, last_checked: null, updated_from: null, can_install: true };
    const offer = (version) => ({ version, notes: "Faster start-up." });
    const bar = () => page.$(".update-bar");
    const barText = async () => ((await bar()) ? (await page.textContent(".update-bar .update-text")).trim() : null);
    const setUpdate = async (status, text) => {
      await host.control({ op: "update", status });
      await until(async () => (await barText()) === text, `bar "${text}"`);
    };

    await setUpdate({ ...base, state: "idle" }, null);
    await setUpdate(
      { ...base, state: "downloading", done: 300, total: 1000, offer: offer("0.2.0") },
      "Downloading Quelvorant 0.2.0… 30%",
    );
    assert.equal(await page.getAttribute('.update-bar [role="progressbar"]', "aria-valuenow"), "30");
    assert.equal(await page.$('.update-bar [aria-label="Not now"]'), null, "progress cannot be dismissed");
    await setUpdate(
      { ...base, state: "downloading", done: 2_000_000, total: null, offer: offer("0.2.0") },
      "Downloading Quelvorant 0.2.0… 2 MB",
    );
    await setUpdate({ ...base, state: "waiting", offer: offer("0.2.0") }, "Quelvorant 0.2.0 is ready. It installs as soon as this dictation finishes.");
    await setUpdate({ ...base, state: "installing", offer: offer("0.2.0") }, "Installing Quelvorant 0.2.0. Quelvorant closes and opens again in a moment.");
    await setUpdate({ ...base, state: "idle", updated_from: "0.1.0" }, "Quelvorant is updated to 0.1.1. Your settings and speech models carried over.");

    // An offer: Update now asks for the install; a refusal is shown after the message.
    await setUpdate({ ...base, state: "available", offer: offer("0.2.0") }, "Quelvorant 0.2.0 is available. Faster start-up.");
    assert.equal(await page.getAttribute(".update-bar .update-text", "title"), "Faster start-up.");
    await shoot(page, "frame-update-offer");
    await host.control({ op: "fail", cmd: "install_update", error: "An update is already being installed.", times: 1 });
    host.clearCommands();
    await page.getByRole("button", { name: "Update now" }).click();
    await until(async () => (await barText())?.endsWith("An update is already being installed."), "the refusal");
    assert.equal(host.commands("main").filter((c) => c.cmd === "install_update").length, 1);

    // Dismissed for this version only.
    await page.click('.update-bar [aria-label="Not now"]');
    assert.equal(await bar(), null);
    await host.control({ op: "update", status: { ...base, state: "checking", offer: offer("0.2.0") } });
    await page.waitForTimeout(300);
    assert.equal(await bar(), null, "the same version stays away");
    await setUpdate({ ...base, state: "available", offer: offer("0.3.0") }, "Quelvorant 0.3.0 is available. Faster start-up.");

    // A failed install: Try again; a new message comes back after a dismissal.
    const failed = (message) => ({ ...base, state: "failed", stage: "install", message, offer: offer("0.3.0") });
    await setUpdate(failed("The installer didn't start."), "The update didn't install. The installer didn't start.");
    assert.ok(await page.$(".update-bar.red"));
    await shoot(page, "frame-update-failed");
    host.clearCommands();
    await page.getByRole("button", { name: "Try again" }).click();
    await until(() => host.commands("main").some((c) => c.cmd === "install_update"), "install_update");
    await page.click('.update-bar [aria-label="Not now"]');
    assert.equal(await bar(), null);
    await setUpdate(failed("The download broke off."), "The update didn't install. The download broke off.");
  });
});

test("browser chrome: no menu or reload, find and print keys; text boxes keep their menu", async () => {
  await session({}, async (host, open) => {
    const page = await frame(host, open);
    await page.evaluate(() => {
      window.__prevented = [];
      const note = (e) => window.__prevented.push(`${e.type}:${e.key ?? ""}:${e.defaultPrevented}`);
      window.addEventListener("contextmenu", note);
      window.addEventListener("keydown", note);
      const box = document.createElement("input");
      box.id = "box";
      const copyable = document.createElement("p");
      copyable.className = "selectable";
      copyable.id = "copyable";
      copyable.textContent = "C:\\Users\\someone\\AppData\\Roaming\\Quelvorant";
      document.querySelector(".content-column").append(box, copyable);
    });
    const take = () => page.evaluate(() => window.__prevented.splice(0));
    await page.click(".brand-name", { button: "right" });
    await page.click('[data-pane="about"]', { button: "right" });
    await page.click("#box", { button: "right" });
    // A selectable text: its menu only with a selection inside it.
    await page.click("#copyable", { button: "right" });
    await page.evaluate(() => window.getSelection().selectAllChildren(document.getElementById("copyable")));
    await page.click("#copyable", { button: "right" });
    await page.evaluate(() => window.getSelection().selectAllChildren(document.querySelector(".brand-name")));
    await page.click("#copyable", { button: "right" });
    assert.deepEqual(await take(), [
      "contextmenu::true",
      "contextmenu::true",
      "contextmenu::false",
      "contextmenu::true",
      "contextmenu::false",
      "contextmenu::true",
    ]);
    await page.evaluate(() => window.getSelection().removeAllRanges());

    await page.click(".brand-name");
    for (const key of ["F5", "Control+r", "Control+Shift+R", "Control+p", "Control+f", "Meta+f", "Meta+r"]) {
      await page.keyboard.press(key);
    }
    const pressed = (await take()).filter((e) => !/:(Control|Shift|Meta):/.test(e));
    assert.deepEqual(pressed, ["keydown:F5:true", "keydown:r:true", "keydown:R:true", "keydown:p:true", "keydown:f:true", "keydown:f:true", "keydown:r:true"]);
    await page.keyboard.press("Control+a");
    await page.keyboard.press("F6");
    assert.deepEqual((await take()).filter((e) => !/:Control:/.test(e)), ["keydown:a:false", "keydown:F6:false"]);
  });
});

test("look: the frame and every pane in both palettes at 100 % and 150 %, fitting 980×680 and 820×560", async () => {
  await session({}, async (host, open) => {
    await host.control({ op: "status", set: { ...READY, model: { id: SETTINGS.model, state: "not_installed" } } });
    for (const scheme of ["light", "dark"]) {
      for (const scale of [1, 1.5]) {
        const page = await open({ scheme, scale });
        await page.waitForSelector(".app .sidebar");
        for (const id of PANES) {
          await page.click(`[data-pane="${id}"]`);
          await page.waitForTimeout(100);
          await shoot(page, `frame-${id}`);
          assert.deepEqual(await fits(page), [], `${id} ${scheme} ${scale} at 980×680`);
        }
        await page.setViewportSize({ width: 820, height: 560 });
        for (const id of PANES) {
          await page.click(`[data-pane="${id}"]`);
          await page.waitForTimeout(100);
          assert.deepEqual(await fits(page), [], `${id} ${scheme} ${scale} at 820×560`);
        }
        await shoot(page, "frame-small");
        if (scale === 1) assert.deepEqual(await axe(page), [], `accessibility ${scheme}`);
      }
    }
  });
});

test("look: the start text in both palettes", async () => {
  await session({}, async (host, open) => {
    await host.control({ op: "fail", cmd: "get_status", error: "not yet", times: 4 });
    for (const scheme of ["light", "dark"]) {
      const page = await open({ scheme });
      await page.waitForSelector(".empty");
      await shoot(page, "frame-starting");
      assert.deepEqual(await fits(page), []);
    }
  });
});
