// Home, About and onboarding in the browser, driven as a user would, against the
// test host's real command bodies; what reached the program is read back from the
// host (commands, opened addresses, clipboard, settings file).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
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
  waitForText,
} from "./harness.mjs";

const READY = {
  phase: "idle",
  model: { state: "ready", backend: "cpu" },
  hotkey: { active: true, message: null },
  microphone_blocked: false,
  platform_supported: null,
  last_dictation: null,
  downloads: {},
  shortcut: "Ctrl+Win",
  shortcut_mode: "hold",
};
const SIZES = [
  { width: 980, height: 680 },
  { width: 820, height: 560 },
];

before(() => launchBrowser());
after(() => closeBrowser());

async function setStatus(host, set) {
  return host.control({ op: "status", set: { ...READY, ...set } });
}

function text(page, selector) {
  return page.locator(selector).first().innerText();
}

async function buttons(page, scope) {
  return (await page.locator(`${scope} button`).allInnerTexts()).map((t) => t.trim());
}

// One page per palette and scale (light and dark, 100 % and 150 %), each made ready
// by `show`; `lookAt` then shoots the view on all of them and, on the light one at
// 100 %, checks that it fits both window sizes and passes the accessibility check.
async function openLooks(host, show) {
  const pages = [];
  for (const scheme of ["light", "dark"]) {
    for (const scale of [1, 1.5]) {
      const page = await openPage(host, { scheme, scale });
      await show(page);
      pages.push({ page, checked: scheme === "light" && scale === 1 });
    }
  }
  return pages;
}

async function lookAt(pages, name) {
  for (const { page, checked } of pages) {
    await shoot(page, name);
    if (!checked) continue;
    for (const size of SIZES) {
      await page.setViewportSize(size);
      assert.deepEqual(await fits(page), [], `${name} fits ${size.width}×${size.height}`);
    }
    await page.setViewportSize(SIZES[0]);
    assert.deepEqual(await axe(page), [], `${name}: accessibility`);
    assert.deepEqual(pageErrors(page), [], `${name}: page errors`);
  }
}

async function closeLooks(pages) {
  for (const { page } of pages) await closePage(page);
}

// Tab through the page from its top until the focus leaves the page: what gets the
// focus, in order, whether the focus can be seen there, and whether the control is
// then wholly inside the window.
async function tabOrder(page) {
  // A click on a plain spot at the top left puts the starting point there.
  await page.evaluate(() => document.activeElement?.blur());
  await page.mouse.click(2, 2);
  const seen = [];
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const style = getComputedStyle(el);
      const visible = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1;
      const name = (el.getAttribute("aria-label") || el.innerText || el.getAttribute("placeholder") || el.tagName)
        .trim()
        .replace(/\s+/g, " ");
      const r = el.getBoundingClientRect();
      const whole = r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
      return { name, visible, whole };
    });
    if (!focused) break;
    seen.push(focused);
  }
  return seen;
}

async function openHome(host, options) {
  const page = await openPage(host, options);
  await page.waitForSelector('.content-column[data-pane="home"] .home-hero');
  return page;
}

async function openAbout(host, options) {
  const page = await openPage(host, options);
  await page.click('.nav-item[data-pane="about"]');
  await page.waitForSelector(".about-head");
  return page;
}

describe("Home", () => {
  let host;
  let modelId;
  before(async () => {
    host = await startHost({ settings: { onboarding_complete: true, language: "en" } });
    modelId = (await setStatus(host, {})).model.id;
  });
  after(() => host.close());

  const MIC_TEXT =
    "Windows is blocking the microphone, so dictation would record silence. In Settings → Privacy (Windows 10) " +
    "or Privacy & security (Windows 11) → Microphone, turn on Microphone access and Let desktop apps access your microphone.";
  const PLATFORM_TEXT =
    "This build is running on another OS: the shortcut, the microphone and pasting need Windows. " +
    "Everything else here works, for development.";
  const UNSUPPORTED = "This processor lacks AVX2, which the speech engine needs.";
  const GONE = "parakeet_unified_en";
  const GONE_TEXT = "Parakeet Unified English is not available in this version of Quelvorant.";
  const states = [
    { name: "ready", set: {}, badge: "Ready", model: "Ready (cpu)", shortcut: "Listening" },
    { name: "recording", set: { phase: "recording" }, badge: "Recording", model: "Ready (cpu)" },
    { name: "processing", set: { phase: "processing" }, badge: "Transcribing", model: "Ready (cpu)" },
    { name: "loading", set: { model: { state: "loading" } }, badge: null, model: "Loading…" },
    { name: "not installed", set: { model: { state: "not_installed" } }, badge: null, model: "Download" },
    {
      name: "downloading",
      set: () => ({ model: { state: "not_installed" }, downloads: { [modelId]: { done: 25, total: 100 } } }),
      badge: null,
      model: "Downloading 25%",
    },
    {
      name: "failed",
      set: { model: { state: "failed", message: "The model file is damaged." } },
      badge: null,
      model: "Couldn't load",
      modelDesc: "The model file is damaged.",
    },
    {
      name: "unsupported",
      set: { model: { state: "unsupported", message: UNSUPPORTED } },
      badge: null,
      model: "Unsupported processor",
      banners: [UNSUPPORTED],
    },
    // A setting from an earlier version names a model this one cannot run.
    {
      name: "not available",
      set: { model: { id: GONE, state: "not_installed" } },
      badge: null,
      model: "Choose a model",
      modelDesc: GONE_TEXT,
    },
    {
      name: "not available, its replacement downloading",
      set: () => ({ model: { id: GONE, state: "not_installed" }, downloads: { [modelId]: { done: 40, total: 100 } } }),
      badge: null,
      model: "Downloading 40%",
      modelDesc: `${GONE_TEXT} Parakeet v3 takes its place once downloaded.`,
    },
    { name: "platform", set: { platform_supported: false }, badge: "Ready", banners: [PLATFORM_TEXT] },
    { name: "microphone blocked", set: { microphone_blocked: true }, badge: null, banners: [MIC_TEXT] },
    {
      name: "shortcut off",
      set: { hotkey: { active: false, message: "Another program already uses Ctrl+Win." } },
      badge: null,
      shortcut: "Change",
      shortcutDesc: "Another program already uses Ctrl+Win.",
    },
    {
      name: "toggle",
      set: { shortcut_mode: "toggle" },
      badge: "Ready",
      hero: ["Press", "to start", "Press it again and Quelvorant types what you said wherever your cursor is."],
      shortcutDesc: "Press to start and to finish",
      placeholder: "Click here, then press Ctrl+Win and say something.",
    },
  ];

  test("the readiness badge, status rows and banners follow the status", async () => {
    const page = await openHome(host);
    for (const state of states) {
      const set = typeof state.set === "function" ? state.set() : state.set;
      await setStatus(host, set);
      const what = `state ${state.name}`;
      const modelRow = page.locator(".group .row").filter({ hasText: "Speech model" });
      const shortcutRow = page.locator(".group .row").filter({ hasText: "Shortcut" });
      // Two states in a row may share a badge: the model row tells when the new one shows.
      await waitFor(
        async () =>
          (await page.locator(".home-hero-badge").innerText()).trim() === (state.badge ?? "") &&
          (await modelRow.locator(".row-control").innerText()).trim() === (state.model ?? "Ready (cpu)"),
        { what: `${what}: badge ${state.badge}, model ${state.model}` },
      );
      assert.equal((await modelRow.locator(".row-control").innerText()).trim(), state.model ?? "Ready (cpu)", what);
      assert.equal(
        (await modelRow.locator(".row-desc").innerText()).trim(),
        state.modelDesc ?? "Parakeet v3 (25 European languages) · English",
        what,
      );
      assert.equal((await shortcutRow.locator(".row-control").innerText()).trim(), state.shortcut ?? "Listening", what);
      assert.equal(
        (await shortcutRow.locator(".row-desc").innerText()).trim(),
        state.shortcutDesc ?? "Hold to talk · double-tap to lock",
        what,
      );
      const banners = (await page.locator(".banner .banner-body").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
      assert.deepEqual(banners, state.banners ?? [], what);
      const hero = state.hero ?? ["Hold", "and speak", "Let go and Quelvorant types what you said wherever your cursor is."];
      assert.equal(await text(page, ".home-hero-title > span:first-child"), hero[0], what);
      assert.equal(await text(page, ".home-hero-title > span:last-child"), hero[1], what);
      assert.equal(await text(page, ".home-hero-sub"), hero[2], what);
      assert.deepEqual(await page.locator(".home-hero-title .key").allInnerTexts(), ["Ctrl", "⊞ Win"], what);
      assert.equal(
        await page.getAttribute(".practice-box", "placeholder"),
        state.placeholder ?? "Click here, then hold Ctrl+Win and say something.",
        what,
      );
    }
    assert.deepEqual(pageErrors(page), []);
    await closePage(page);
  });

  test("Download shows the Speech model pane; Change shows General", async () => {
    await setStatus(host, { model: { state: "not_installed" }, hotkey: { active: false, message: null } });
    const page = await openHome(host);
    await page.getByRole("button", { name: "Download" }).click();
    await page.waitForSelector('.content-column[data-pane="model"]');
    await page.click('.nav-item[data-pane="home"]');
    await page.getByRole("button", { name: "Change" }).click();
    await page.waitForSelector('.content-column[data-pane="general"]');
    assert.equal(host.commands("download_model").length, 0, "Home itself starts no download");
    await closePage(page);
  });

  test("Open settings on the microphone banner opens the privacy page", async () => {
    await setStatus(host, { microphone_blocked: true });
    await host.control({ op: "opened", error: null });
    const page = await openHome(host);
    await page.getByRole("button", { name: "Open settings" }).click();
    await waitFor(() => host.commands("open_link").length === 1, { what: "open_link" });
    assert.deepEqual(host.commands("open_link")[0].args, { url: "ms-settings:privacy-microphone" });
    const opened = await waitFor(async () => {
      const list = await host.control({ op: "opened" });
      return list.includes("ms-settings:privacy-microphone") && list;
    });
    assert.ok(opened);
    host.clearCommands();
    await closePage(page);
  });

  test("the last dictation: nothing yet, its text and time, Copy → Copied until the next dictation", async () => {
    await setStatus(host, {});
    const page = await openHome(host);
    assert.equal(
      await text(page, ".home-empty"),
      "Nothing yet. Your last dictation shows up here, ready to copy again.",
    );
    const spoken = "Meet me at noon.\nBring the slides.";
    await setStatus(host, { last_dictation: { text: spoken, at: Date.now() - 5 * 60_000, pasted: false } });
    await page.waitForSelector(".home-last-text");
    assert.equal(await text(page, ".home-last-text"), spoken, "line breaks kept");
    assert.equal(await text(page, ".home-last-meta"), "5 min ago · not pasted — copy it from here");
    assert.ok(await page.locator(".home-last-text.selectable").count(), "the text can be selected");

    const copyButton = page.locator(".home-last-foot button");
    await host.control({ op: "clipboard", error: null });
    await copyButton.click();
    await waitFor(async () => (await copyButton.innerText()).trim() === "Copied", { what: "Copied" });
    assert.equal((await host.control({ op: "clipboard" })).text, spoken, "the program copied it");

    // A new dictation with the very same words still takes the mark away.
    await host.control({ op: "emit", window: "main", event: "dictation", payload: { text: spoken, pasted: false } });
    await waitFor(async () => (await copyButton.innerText()).trim() === "Copy", { what: "Copy again" });

    // The program cannot copy: the browser's clipboard takes the text.
    await page.evaluate(() => {
      window.__copied = [];
      window.__clipboardFails = false;
      Object.defineProperty(navigator, "clipboard", {
        configurable: true,
        value: {
          writeText: async (t) => {
            if (window.__clipboardFails) throw new Error("denied");
            window.__copied.push(t);
          },
        },
      });
    });
    await host.control({ op: "fail", cmd: "copy_last_dictation", error: "Couldn't open the clipboard.", times: 1 });
    await copyButton.click();
    await waitFor(async () => (await copyButton.innerText()).trim() === "Copied", { what: "Copied by the browser" });
    assert.deepEqual(await page.evaluate(() => window.__copied), [spoken]);

    // Both fail: only the console hears of it; the button stays as it was.
    await host.control({ op: "emit", window: "main", event: "dictation", payload: { text: spoken, pasted: true } });
    await waitFor(async () => (await copyButton.innerText()).trim() === "Copy", { what: "reset" });
    await page.evaluate(() => {
      window.__clipboardFails = true;
    });
    const logged = page.waitForEvent("console", (m) => m.type() === "error");
    await host.control({ op: "fail", cmd: "copy_last_dictation", error: "Couldn't open the clipboard.", times: 1 });
    await copyButton.click();
    await logged;
    assert.equal((await copyButton.innerText()).trim(), "Copy");
    assert.equal(await page.locator(".home .hv-error, .home [role=alert]").count(), 0, "nothing shown on the page");
    assert.equal(host.commands("copy_last_dictation").length, 3);
    await closePage(page);
  });

  test("Tab reaches every control in order with a visible focus, each shown whole at 980×680 and 820×560", async () => {
    await setStatus(host, {
      microphone_blocked: true,
      model: { state: "not_installed" },
      last_dictation: { text: "Hello.", at: Date.now(), pasted: true },
    });
    for (const size of SIZES) {
      const at = `${size.width}×${size.height}`;
      const page = await openHome(host, size);
      const order = await tabOrder(page);
      assert.deepEqual(
        order.map((o) => o.name),
        [
          "Home",
          "General",
          "Speech model",
          "Cleanup",
          "Dictionary",
          "Corrections",
          "Snippets",
          "About",
          "Open settings",
          "Download",
          "Copy",
          "Practice box",
        ],
        at,
      );
      assert.deepEqual(
        order.filter((o) => !o.visible).map((o) => o.name),
        [],
        `focus is visible at ${at}`,
      );
      assert.deepEqual(
        order.filter((o) => !o.whole).map((o) => o.name),
        [],
        `controls partly outside the window at ${at}`,
      );
      if (size.height === 560) await shoot(page, "home-practice-tabbed-820x560");
      await closePage(page);
    }
  });

  test("screenshots and fit of Home's main states", async () => {
    const last = { text: "Send the draft to Priya before Friday, and copy Marc.", at: Date.now() - 90_000, pasted: true };
    // Each view with a text that only it shows.
    const views = [
      ["home-ready", { last_dictation: last }, "2 min ago · pasted"],
      ["home-recording", { phase: "recording", last_dictation: last }, "Recording"],
      ["home-processing", { phase: "processing", last_dictation: last }, "Transcribing"],
      ["home-not-installed", { model: { state: "not_installed" }, hotkey: { active: false, message: null } }, "Download"],
      [
        "home-downloading",
        { model: { state: "not_installed" }, downloads: { [modelId]: { done: 40, total: 100 } } },
        "Downloading 40%",
      ],
      [
        "home-banners",
        {
          platform_supported: false,
          microphone_blocked: true,
          model: { state: "unsupported", message: UNSUPPORTED },
          hotkey: { active: false, message: "The shortcut needs Windows." },
        },
        "This build is running",
      ],
    ];
    const pages = await openLooks(host, (page) => page.waitForSelector('.content-column[data-pane="home"] .home-hero'));
    for (const [name, set, shown] of views) {
      await setStatus(host, set);
      for (const { page } of pages) await waitForText(page, shown);
      await lookAt(pages, name);
    }
    await closeLooks(pages);
  });
});

describe("About", () => {
  let host;
  before(async () => {
    host = await startHost({ settings: { onboarding_complete: true } });
    await setStatus(host, {});
  });
  after(() => host.close());

  const STANDARD = "Quelvorant checks shortly after it starts and every six hours.";
  const offer = { version: "0.2.0", notes: "Faster start and a quieter pill." };
  const rows = () => [
    { status: { state: "idle" }, label: "Updates", desc: STANDARD, control: ["Check for updates"] },
    {
      status: { state: "idle", updated_from: "0.1.0" },
      label: "Updated to 0.1.1",
      desc: `From 0.1.0. ${STANDARD}`,
      control: ["Check for updates"],
    },
    { status: { state: "checking" }, label: "Checking for updates…", desc: STANDARD, control: ["Checking…"] },
    {
      status: { state: "up_to_date", last_checked: Date.now() - 3 * 60_000 },
      label: "Quelvorant is up to date",
      desc: "Version 0.1.1 · checked 3 min ago",
      control: ["Check for updates"],
    },
    { status: { state: "up_to_date" }, label: "Quelvorant is up to date", desc: "Version 0.1.1", control: ["Check for updates"] },
    {
      status: { state: "available", offer },
      label: "Quelvorant 0.2.0 is available",
      desc: offer.notes,
      control: ["Update now"],
    },
    {
      status: { state: "available", offer: { version: "0.2.0", notes: null }, can_install: false },
      label: "Quelvorant 0.2.0 is available",
      desc: "You have 0.1.1.\nUpdates install on Windows; this build only checks.",
      control: ["Check for updates"],
    },
    {
      status: { state: "downloading", done: 50, total: 200, offer },
      label: "Downloading Quelvorant 0.2.0… 25%",
      desc: "",
      progress: "25",
      control: [],
    },
    {
      status: { state: "downloading", done: 2_400_000, total: null, offer },
      label: "Downloading Quelvorant 0.2.0… 2 MB",
      desc: "",
      progress: "0",
      control: [],
    },
    {
      status: { state: "waiting", offer },
      label: "Quelvorant 0.2.0 is ready",
      desc: "It installs as soon as this dictation finishes.",
      control: [],
    },
    {
      status: { state: "installing", offer },
      label: "Installing Quelvorant 0.2.0",
      desc: "Quelvorant closes and opens again in a moment.",
      control: [],
    },
    {
      status: { state: "failed", stage: "check", message: "The update server didn't answer." },
      label: "Couldn't check for updates",
      desc: "The update server didn't answer.",
      error: true,
      control: ["Check for updates"],
    },
    {
      status: { state: "failed", stage: "check", message: "The update server didn't answer.", offer },
      label: "Couldn't check for updates",
      desc: "The update server didn't answer.",
      error: true,
      control: ["Update now"],
    },
    {
      status: { state: "failed", stage: "install", message: "The installer's signature didn't match.", offer },
      label: "The update didn't install",
      desc: "The installer's signature didn't match.",
      error: true,
      control: ["Update now"],
    },
    {
      status: { state: "failed", stage: "check", message: "Offline.", offer, can_install: false },
      label: "Couldn't check for updates",
      desc: "Offline.\nUpdates install on Windows; this build only checks.",
      error: true,
      control: ["Check for updates"],
    },
  ];

  function updatesGroup(page) {
    return page.locator("section.group").filter({ has: page.locator("h2.group-title", { hasText: /^Updates$/ }) });
  }

  test("the version line, and the Updates row in every update state", async () => {
    const page = await openAbout(host);
    await waitForText(page, "x86_64");
    assert.match(await text(page, ".about-version"), /^Version 0\.1\.1( · debug build)? · x86_64$/);
    assert.equal(await text(page, ".about-head h1"), "Quelvorant for Windows");
    const group = updatesGroup(page);
    assert.equal(
      await group.locator(".group-foot").innerText(),
      "A check fetches a small public file naming the newest version, and sends nothing about you beyond what any web request carries.",
    );
    for (const row of rows()) {
      const what = JSON.stringify(row.status);
      await host.control({ op: "update", status: row.status });
      await waitFor(async () => (await group.locator(".row-label").innerText()) === row.label, {
        what: `${what}: label ${row.label}`,
      });
      assert.equal((await group.locator(".row-desc").innerText()).trim(), row.desc, what);
      assert.deepEqual(
        (await group.locator(".row-control button").allInnerTexts()).map((t) => t.trim()),
        row.control,
        what,
      );
      if (row.progress !== undefined) {
        assert.equal(await group.getByRole("progressbar").getAttribute("aria-valuenow"), row.progress, what);
      } else {
        assert.equal(await group.getByRole("progressbar").count(), 0, what);
      }
      if (row.error) assert.equal(await group.locator(".hv-error").first().innerText(), row.desc.split("\n")[0], what);
      if (row.control[0] === "Checking…") assert.ok(await group.locator(".row-control button").isDisabled(), what);
    }
    assert.deepEqual(pageErrors(page), []);
    await closePage(page);
  });

  test("Check for updates reads Checking… while the call runs; its failure is shown", async () => {
    await host.control({ op: "update", status: { state: "idle" }, check: { state: "up_to_date", last_checked: Date.now() } });
    const page = await openAbout(host);
    const group = updatesGroup(page);
    const button = group.locator(".row-control button");
    await host.control({ op: "delay", cmd: "check_for_updates", ms: 800 });
    await button.click();
    await waitFor(async () => (await button.innerText()).trim() === "Checking…", { what: "Checking…" });
    assert.ok(await button.isDisabled());
    assert.equal(await button.locator(".spinner").count(), 1);
    await waitFor(async () => (await group.locator(".row-label").innerText()) === "Quelvorant is up to date", {
      what: "the check's answer",
    });
    await waitFor(async () => (await button.innerText()).trim() === "Check for updates" && (await button.isEnabled()), {
      what: "the button back",
    });

    await host.control({ op: "fail", cmd: "check_for_updates", error: "Couldn't reach the update server." });
    await button.click();
    await waitFor(async () => (await group.locator(".hv-error").count()) === 1, { what: "the error" });
    assert.equal(await group.locator(".hv-error").innerText(), "Couldn't reach the update server.");
    assert.ok(await button.isEnabled());

    // Update now clears it and asks for the install; a refusal is shown in its place.
    await host.control({
      op: "update",
      status: { state: "available", offer: { version: "0.2.0", notes: null } },
      install_error: "Another install is running.",
    });
    await group.getByRole("button", { name: "Update now" }).click();
    await waitFor(async () => (await group.locator(".hv-error").allInnerTexts()).includes("Another install is running."), {
      what: "the install error",
    });
    assert.equal(await group.locator(".hv-error").count(), 1);
    assert.equal(host.commands("install_update").length, 1);
    await host.control({ op: "update", status: { state: "idle" }, install_error: null, check: null });
    await closePage(page);
  });

  test("Diagnostics: the engine line, the folders and their Open buttons", async () => {
    await host.control({ op: "opened", error: null });
    host.clearCommands();
    const page = await openAbout(host);
    const row = (label) => page.locator(".row").filter({ has: page.locator(".row-label", { hasText: new RegExp(`^${label}$`) }) });
    assert.equal(await row("Speech engine").locator(".row-desc").innerText(), "whisper.cpp · cpu");
    await waitFor(async () => (await row("Logs").locator(".row-desc").innerText()).length > 0, { what: "paths" });
    const info = { logs: "Logs", data: "Settings and word lists", models: "Speech models" };
    for (const [which, label] of Object.entries(info)) {
      const shown = await row(label).locator(".hv-path").innerText();
      assert.ok(shown.startsWith("/"), `${label}: ${shown}`);
      await row(label).getByRole("button", { name: /Open/ }).click();
    }
    await waitFor(() => host.commands("open_folder").length === 3, { what: "three open_folder calls" });
    assert.deepEqual(
      host.commands("open_folder").map((c) => c.args.which),
      ["logs", "data", "models"],
    );
    const opened = await waitFor(async () => {
      const list = await host.control({ op: "opened" });
      return list.length >= 3 && list;
    });
    for (const label of Object.values(info)) assert.ok(opened.includes(await row(label).locator(".hv-path").innerText()));

    await setStatus(host, { model: { state: "loading" } });
    await waitFor(async () => (await row("Speech engine").locator(".row-desc").innerText()) === "not loaded", {
      what: "not loaded",
    });
    await setStatus(host, {});
    await closePage(page);
  });

  test("app_info failing leaves the version at … and the folders empty; Open still works", async () => {
    await host.control({ op: "fail", cmd: "app_info", error: "nope" });
    host.clearCommands();
    const page = await openAbout(host);
    await waitFor(() => host.replies("main").some((r) => r.err === "nope"), { what: "app_info's failure" });
    await page.waitForTimeout(100);
    assert.equal(await text(page, ".about-version"), "Version …");
    assert.deepEqual(await page.locator(".hv-path").allInnerTexts(), ["", "", ""]);
    await page.getByRole("button", { name: /Open logs/ }).click();
    await waitFor(() => host.commands("open_folder").length === 1, { what: "open_folder" });
    await closePage(page);
  });

  test("the notices load once: Loading…, then the text; a failure is not retried", async () => {
    host.clearCommands();
    await host.control({ op: "delay", cmd: "third_party_notices", ms: 600 });
    let page = await openAbout(host);
    const summary = page.locator("details.notices > summary");
    assert.equal(await summary.innerText(), "Third-party notices");
    assert.equal(await page.locator("details.notices").getAttribute("open"), null, "closed at first");
    assert.equal(host.commands("third_party_notices").length, 0, "nothing asked before it is opened");
    await summary.click();
    await waitForText(page, "Loading…");
    await page.waitForSelector(".notices-text");
    assert.ok((await text(page, ".notices-text")).length > 1000);
    assert.equal(await page.locator(".notices-note").count(), 0);
    await summary.click();
    await summary.click();
    assert.equal(host.commands("third_party_notices").length, 1);
    await closePage(page);

    host.clearCommands();
    await host.control({ op: "fail", cmd: "third_party_notices", error: "gone", times: -1 });
    page = await openAbout(host);
    await page.locator("details.notices > summary").click();
    await waitForText(page, "Couldn't load the notices.");
    await page.locator("details.notices > summary").click();
    await page.locator("details.notices > summary").click();
    await page.waitForTimeout(200);
    assert.equal(await text(page, ".notices-note"), "Couldn't load the notices.");
    assert.equal(host.commands("third_party_notices").length, 1, "not retried");
    await host.control({ op: "fail", cmd: "third_party_notices", error: null });
    await closePage(page);
  });

  test("the notices read as headed text, not as Markdown", async () => {
    const page = await openAbout(host);
    await page.locator("details.notices > summary").click();
    const notices = page.getByRole("region", { name: "Third-party notices" });
    await notices.waitFor();
    const headings = await notices.locator("h3, h4, h5").allInnerTexts();
    for (const heading of ["Third-party notices", "Speech engine", "whisper.cpp and ggml", "User-interface library", "react",
                           "Licence texts", "GPL-3"])
      assert.ok(headings.includes(heading), `${heading} in ${JSON.stringify(headings)}`);
    // Section headings rank above the libraries' own.
    assert.equal(await notices.locator("h4", { hasText: "Speech engine" }).count(), 1);
    assert.equal(await notices.locator("h5", { hasText: "whisper.cpp and ggml" }).count(), 1);
    // No Markdown marks are left in what is shown; the licences keep their lines.
    const shown = await notices.innerText();
    assert.doesNotMatch(shown, /^\s*(#{1,6}\s|```)/m);
    assert.ok((await notices.locator("pre").count()) >= 5, "each licence in a block of its own");
    assert.match(await notices.locator("pre").first().innerText(), /MIT License/);
    assert.ok((await notices.locator("li").count()) >= 2, "the speech models as a list");
    await closePage(page);
  });

  test("the closing links open the maker's site and the guide", async () => {
    await host.control({ op: "opened", error: null });
    host.clearCommands();
    const page = await openAbout(host);
    const links = page.locator(".about-links button");
    assert.deepEqual(await links.allInnerTexts(), ["quelvorant.com", "Guide"]);
    await links.nth(0).click();
    await links.nth(1).click();
    await waitFor(() => host.commands("open_link").length === 2, { what: "open_link" });
    const urls = host.commands("open_link").map((c) => c.args.url);
    assert.deepEqual(urls, ["https://quelvorant.com", "https://quelvorant.com/docs/windows"]);
    // The program accepts both (they are its own site) and opens them, normalised.
    const opened = await waitFor(async () => {
      const list = await host.control({ op: "opened" });
      return urls.every((u) => list.includes(new URL(u).href)) && list;
    });
    assert.ok(opened);
    await closePage(page);
  });

  test("Tab reaches every control in order with a visible focus", async () => {
    await host.control({ op: "update", status: { state: "available", offer } });
    const page = await openAbout(host);
    await waitForText(page, "x86_64");
    const order = await tabOrder(page);
    const names = order.slice(8).map((o) => o.name);
    assert.deepEqual(names, [
      "Update now",
      "Not now",
      "Update now",
      "Open logs folder",
      "Open settings and word lists folder",
      "Open speech models folder",
      "Third-party notices",
      "quelvorant.com",
      "Guide",
    ]);
    assert.deepEqual(order.filter((o) => !o.visible).map((o) => o.name), []);
    await closePage(page);
  });

  test("screenshots and fit of About", async () => {
    await host.control({ op: "update", status: { state: "up_to_date", last_checked: Date.now() - 120_000 } });
    const pages = await openLooks(host, async (page) => {
      await page.click('.nav-item[data-pane="about"]');
      await waitForText(page, "x86_64");
      await page.mouse.move(0, 0);
    });
    await lookAt(pages, "about");
    await host.control({ op: "update", status: { state: "available", offer } });
    for (const { page } of pages) {
      await page.locator(".update-bar").waitFor();
      await page.locator("details.notices > summary").click();
      await page.waitForSelector(".notices-text");
      await page.locator("details.notices").scrollIntoViewIfNeeded();
      await page.mouse.move(0, 0);
    }
    await lookAt(pages, "about-notices");
    await closeLooks(pages);
  });
});

describe("Onboarding", () => {
  const STEPS = [
    { title: "Welcome to Quelvorant", back: false, skip: false, main: "Get started" },
    { title: "Choose your microphone", back: true, skip: true, main: "Continue" },
    { title: "Download the speech model", back: true, skip: true, main: "Continue" },
    { title: "Your dictation shortcut", back: true, skip: true, main: "Continue" },
    { title: "Try it", back: true, skip: false, main: "Finish setup" },
  ];
  const STEP_NAMES = ["welcome", "microphone", "model", "shortcut", "practice"];

  async function freshHost() {
    const host = await startHost({ settings: { onboarding_complete: false } });
    await setStatus(host, {});
    return host;
  }

  async function openOnboarding(host, options) {
    const page = await openPage(host, options);
    await page.waitForSelector(".onb-card");
    return page;
  }

  async function goTo(page, index) {
    for (let i = 0; i < index; i++) {
      const title = await text(page, ".onb-title");
      // The step's main button is the last; the model step may make a Download primary instead.
      await page.locator(".onb-actions .button").last().click();
      await waitFor(async () => (await text(page, ".onb-title")) !== title, { what: `step ${i + 1}` });
    }
  }

  async function actions(page) {
    return buttons(page, ".onb-actions");
  }

  test("five steps with Back and Skip where they belong, and Back going one step back", async () => {
    const host = await freshHost();
    const page = await openOnboarding(host);
    for (let i = 0; i < STEPS.length; i++) {
      const step = STEPS[i];
      assert.equal(await text(page, ".onb-title"), step.title);
      const expected = [...(step.back ? ["Back"] : []), ...(step.skip ? ["Skip setup"] : []), step.main];
      assert.deepEqual(await actions(page), expected, step.title);
      const marks = await page.locator(".onb-mark").evaluateAll((els) =>
        els.map((el) => [el.classList.contains("on"), el.getAttribute("aria-current")]),
      );
      assert.deepEqual(
        marks,
        STEPS.map((_, j) => [j <= i, j === i ? "step" : null]),
        `${step.title}: marks`,
      );
      if (i < STEPS.length - 1) await goTo(page, 1);
    }
    await page.getByRole("button", { name: "Back" }).click();
    assert.equal(await text(page, ".onb-title"), STEPS[3].title);
    await page.getByRole("button", { name: "Back" }).click();
    assert.equal(await text(page, ".onb-title"), STEPS[2].title);
    assert.equal(host.commands("complete_onboarding").length, 0);
    assert.equal(await page.locator(".sidebar").count(), 0, "no sidebar during onboarding");
    await closePage(page);
    await host.close();
  });

  test("the welcome, model and shortcut steps' contents follow the status", async () => {
    const host = await freshHost();
    const page = await openOnboarding(host);
    assert.deepEqual(await page.locator(".onb-points .point-title").allInnerTexts(), [
      "Private by design",
      "Clean text, not a transcript",
      "Works everywhere you type",
    ]);
    assert.equal(await page.locator(".onb-icon").count(), 1);
    await goTo(page, 2);
    assert.equal((await text(page, ".onb-model-line")).replace(/\s+/g, " ").trim(), "Model: Ready (cpu)");
    const id = (await setStatus(host, { model: { state: "not_installed" } })).model.id;
    await setStatus(host, { model: { state: "not_installed" }, downloads: { [id]: { done: 1, total: 4 } } });
    await waitForText(page, "— you can continue while it downloads.");
    assert.equal(
      (await text(page, ".onb-model-line")).replace(/\s+/g, " ").trim(),
      "Model: Downloading 25% — you can continue while it downloads.",
    );
    await setStatus(host, { model: { state: "loading" } });
    await waitFor(async () => (await page.locator(".onb-model-line .spinner").count()) === 1, { what: "spinner" });
    await goTo(page, 1);
    assert.deepEqual(await page.locator(".onb-keys .key.big").allInnerTexts(), ["Ctrl", "⊞ Win"]);
    assert.equal(
      await text(page, ".onb-text"),
      "Hold it while you speak and let go to finish. Tap it twice quickly to dictate hands-free.",
    );
    await setStatus(host, { shortcut_mode: "toggle", hotkey: { active: false, message: "Another program uses Ctrl+Win." } });
    await waitForText(page, "Press it to start and again to finish.");
    assert.equal(await text(page, ".onb-body .hv-error"), "Another program uses Ctrl+Win.");
    await closePage(page);
    await host.close();
  });

  test("practice: its note, Listening…, Transcribing… and Heard from the events, then Finish", async () => {
    const host = await freshHost();
    await setStatus(host, { model: { state: "not_installed" } });
    const page = await openOnboarding(host);
    await goTo(page, 4);
    assert.ok(await page.evaluate(() => document.activeElement?.classList.contains("practice-box")), "box focused");
    assert.equal(await page.getAttribute(".practice-box", "placeholder"), "Hold Ctrl+Win and speak…");
    assert.equal(
      (await text(page, ".onb-text")).replace(/\s+/g, " "),
      "Click in the box, then hold Ctrl+Win and say: “Quelvorant works on Windows.”",
    );
    const notes = [
      [{ model: { state: "not_installed" } }, "The speech model isn't ready yet (Not downloaded)."],
      [{ hotkey: { active: false, message: "The shortcut needs Windows." } }, "The shortcut needs Windows."],
      [{ hotkey: { active: false, message: null } }, "The shortcut isn't listening."],
    ];
    for (const [set, note] of notes) {
      await setStatus(host, set);
      await waitFor(async () => (await page.locator(".onb-note").allInnerTexts()).join() === note, { what: note });
    }
    await setStatus(host, {});
    await waitFor(async () => (await page.locator(".onb-note").count()) === 0, { what: "no note when ready" });

    await page.keyboard.type("typed here");
    await setStatus(host, { phase: "recording" });
    await waitForText(page, "Listening…");
    assert.equal(await page.locator(".onb-heard-line .badge.red .badge-dot").count(), 1);
    await setStatus(host, { phase: "processing" });
    await waitForText(page, "Transcribing…");
    assert.equal(await page.locator(".onb-heard-line .badge.amber .spinner").count(), 1);
    await host.control({
      op: "emit",
      window: "main",
      event: "dictation",
      payload: { text: "Quelvorant works on Windows.", pasted: true },
    });
    await setStatus(host, { phase: "idle" });
    await waitForText(page, "Heard: “Quelvorant works on Windows.”");
    assert.deepEqual(await actions(page), ["Back", "Finish"]);
    assert.equal(await page.inputValue(".practice-box"), "typed here");

    await page.getByRole("button", { name: "Finish" }).click();
    await page.waitForSelector('.content-column[data-pane="home"]');
    assert.equal(host.commands("complete_onboarding").length, 1);
    assert.equal(host.readSettings().onboarding_complete, true);
    await closePage(page);
    await host.close();
  });

  test("Skip setup finishes from any step that has it", async () => {
    for (const index of [1, 2, 3]) {
      const host = await freshHost();
      const page = await openOnboarding(host);
      await goTo(page, index);
      await page.getByRole("button", { name: "Skip setup" }).click();
      await page.waitForSelector('.content-column[data-pane="home"] .home-hero');
      assert.equal(host.commands("complete_onboarding").length, 1, STEP_NAMES[index]);
      assert.equal(host.readSettings().onboarding_complete, true, STEP_NAMES[index]);
      await closePage(page);
      await host.close();
    }
  });

  test("a failed complete_onboarding still shows Home at once, and the next load asks again", async () => {
    const host = await freshHost();
    await host.control({ op: "fail", cmd: "complete_onboarding", error: "Couldn't save settings: disk full" });
    let page = await openOnboarding(host);
    await goTo(page, 1);
    await page.getByRole("button", { name: "Skip setup" }).click();
    await page.waitForSelector('.content-column[data-pane="home"] .home-hero', { timeout: 2000 });
    assert.notEqual(host.readSettings()?.onboarding_complete, true);
    await closePage(page);
    page = await openOnboarding(host);
    assert.equal(await text(page, ".onb-title"), "Welcome to Quelvorant");
    await closePage(page);
    await host.close();
  });

  test("Tab goes through each step's controls with a visible focus", async () => {
    const host = await freshHost();
    const page = await openOnboarding(host);
    assert.deepEqual(
      (await tabOrder(page)).map((o) => [o.name, o.visible]),
      [["Get started", true]],
    );
    await page.focus(".onb-actions .button.primary");
    await page.keyboard.press("Enter");
    await waitForText(page, "Choose your microphone");
    // The step's own controls come first, then Back, Skip setup and the main button.
    const order = await tabOrder(page);
    const names = order.map((o) => o.name);
    assert.deepEqual(names.slice(-3), ["Back", "Skip setup", "Continue"]);
    assert.deepEqual(order.filter((o) => !o.visible).map((o) => o.name), []);
    await goTo(page, 3);
    const practice = await tabOrder(page);
    assert.deepEqual(
      practice.map((o) => o.name),
      ["Practice box", "Back", "Finish setup"],
    );
    assert.deepEqual(practice.filter((o) => !o.visible).map((o) => o.name), []);
    await closePage(page);
    await host.close();
  });

  test("screenshots and fit of every step", async () => {
    const host = await freshHost();
    const pages = await openLooks(host, (page) => page.waitForSelector(".onb-card"));
    for (let i = 0; i < STEP_NAMES.length; i++) {
      for (const { page } of pages) {
        if (i > 0) await goTo(page, 1);
        await page.evaluate(() => document.activeElement?.blur());
        await page.mouse.move(0, 0);
      }
      await lookAt(pages, `onboarding-${STEP_NAMES[i]}`);
    }
    await closeLooks(pages);
    await host.close();
  });
});
