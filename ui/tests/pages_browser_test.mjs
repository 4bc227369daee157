// The serving side of the pages and the test host itself: the two pages come
// from the program's own serve_asset with the content security policy in force,
// the web-view channel reaches the real command bodies, and the host's control
// messages do what the other browser tests rely on.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import {
  axe,
  closeBrowser,
  fits,
  launchBrowser,
  openPage,
  pageErrors,
  shoot,
  startHost,
  waitFor,
} from "./harness.mjs";

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self'";

// A call on the page's own channel, as page code makes it; the reply message.
function call(page, cmd, args = {}) {
  return page.evaluate(
    ([cmd, args]) =>
      new Promise((resolve) => {
        const id = 1_000_000 + Math.floor(Math.random() * 1_000_000);
        const on = (e) => {
          if (e.data?.id !== id) return;
          window.chrome.webview.removeEventListener("message", on);
          resolve(e.data);
        };
        window.chrome.webview.addEventListener("message", on);
        window.chrome.webview.postMessage({ id, cmd, args });
      }),
    [cmd, args],
  );
}

// Starts keeping the events the page receives; seen(page) returns them.
async function listen(page) {
  await page.evaluate(() => {
    window.__seen = [];
    window.chrome.webview.addEventListener("message", (e) => {
      if ("event" in e.data) window.__seen.push(e.data);
    });
  });
}
const seen = (page) => page.evaluate(() => window.__seen.slice());

before(launchBrowser);
after(closeBrowser);

describe("serving", () => {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(() => host.close());

  for (const [label, path, title] of [["main", "/", "Quelvorant"], ["pill", "/pill", "Quelvorant Recording"]]) {
    test(`${label}: served with the policy, loads and talks to the commands`, async () => {
      const response = await fetch(host.origin + path);
      assert.equal(response.status, 200);
      assert.equal(response.headers.get("content-security-policy"), POLICY);
      const page = await openPage(host, { page: label });
      assert.equal(await page.title(), title);
      await waitFor(() => host.replies(label).length > 0, { what: `a reply to the ${label} page` });
      const sent = host.commands(label);
      assert.ok(sent.length > 0, "the page called the program");
      // Every call the page made at start was answered by a real body, not refused.
      await waitFor(() => host.replies(label).length >= sent.length, { what: "every reply" });
      for (const reply of host.replies(label)) assert.ok("ok" in reply, `${JSON.stringify(reply)}`);
      assert.deepEqual(pageErrors(page), []);
      assert.deepEqual(await page.evaluate(() => window.__qvViolations.slice()), [], "the page breaks no policy rule");
    });
  }

  test("the policy is in force", async () => {
    const main = await openPage(host);
    const inline = await main.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__inlineRan = true";
      document.body.appendChild(script);
      return window.__inlineRan === true;
    });
    assert.equal(inline, false, "an inline script does not run");
    // Code from a text, run by the page's own timer (the test's evaluate itself is exempt).
    await main.evaluate(() => setTimeout("window.__textRan = true", 0));
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await main.evaluate(() => window.__textRan === true), false, "code from a text does not run");
    const elsewhere = host.origin.replace("127.0.0.1", "localhost");
    const fetched = await main.evaluate(
      (url) => fetch(url, { mode: "no-cors" }).then(() => "connected", () => "blocked"),
      elsewhere + "/",
    );
    assert.equal(fetched, "blocked", "no connection to another origin");
    assert.equal(await main.evaluate(() => fetch("/pill.html").then((r) => r.status, () => 0)), 200);
    const violations = await main.evaluate(() => window.__qvViolations.slice());
    for (const directive of ["script-src-elem", "script-src", "connect-src"])
      assert.ok(violations.includes(directive), `the browser reported ${directive} (${violations})`);
  });

  test("an unknown command is refused with the program's text", async () => {
    const main = await openPage(host);
    const reply = await call(main, "Get_status");
    assert.equal(reply.err, "Command Get_status not found");
  });
});

describe("the test host", () => {
  test("a status change reaches the main page as its event and get_status follows", async () => {
    const host = await startHost();
    try {
      const main = await openPage(host);
      const pill = await openPage(host, { page: "pill", width: 424, height: 49 });
      await listen(main);
      await listen(pill);
      const status = await host.control({
        op: "status",
        set: { phase: "recording", model_name: "Test Model", last_dictation: { text: "Hi there.", at: 5, pasted: true } },
      });
      assert.equal(status.phase, "recording");
      assert.equal(status.model_name, "Test Model");
      const event = await waitFor(async () => (await seen(main)).find((e) => e.event === "status"));
      assert.equal(event.payload.phase, "recording");
      assert.deepEqual(event.payload.last_dictation, { text: "Hi there.", at: 5, pasted: true });
      const reply = await call(main, "get_status");
      assert.equal(reply.ok.phase, "recording");
      assert.equal(reply.ok.model_name, "Test Model");
      // "status" goes to the main window only.
      assert.equal((await seen(pill)).filter((e) => e.event === "status").length, 0);
      assert.ok(host.commands("get_status").some((c) => c.window === "main"));
    } finally {
      await host.close();
    }
  });

  test("a failed save_settings leaves the file as it was; the next save writes it", async () => {
    const host = await startHost({ settings: { sound_set: "wood", onboarding_complete: true } });
    try {
      const main = await openPage(host);
      const before = fs.readFileSync(`${host.dataDir}/settings.json`, "utf8");
      const settings = (await call(main, "get_settings")).ok;
      assert.equal(settings.sound_set, "wood");
      await host.control({ op: "fail", cmd: "save_settings", error: "The disk is full." });
      const failed = await call(main, "save_settings", { settings: { ...settings, sound_set: "click" } });
      assert.equal(failed.err, "The disk is full.");
      assert.equal(fs.readFileSync(`${host.dataDir}/settings.json`, "utf8"), before);
      const saved = await call(main, "save_settings", { settings: { ...settings, sound_set: "thock" } });
      assert.equal(saved.ok.settings.sound_set, "thock");
      assert.equal(host.readSettings().sound_set, "thock");
      // Every call is recorded with its arguments.
      assert.deepEqual(
        host.commands("save_settings").map((c) => c.args.settings.sound_set),
        ["click", "thock"],
      );
    } finally {
      await host.close();
    }
  });

  test("a delayed reply is held back; the word lists come from the seeded files", async () => {
    const dictionary = [
      { id: "7d4a3c52-1111-4a1a-9a1a-000000000001", term: "Quelvorant", is_enabled: true, source: "manual",
        status: "active", observation_count: 0, starred: false, usage_count: 0, created_at: 1, updated_at: 1 },
    ];
    const host = await startHost({ dictionary });
    try {
      const main = await openPage(host);
      // Long enough that an undelayed call on a loaded machine still comes back well before it.
      const delay = 2000;
      await host.control({ op: "delay", cmd: "get_dictionary", ms: delay });
      const started = Date.now();
      const reply = await call(main, "get_dictionary");
      assert.ok(Date.now() - started >= delay, "the reply waited");
      assert.deepEqual(reply.ok.map((e) => e.term), ["Quelvorant"]);
      const quick = Date.now();
      await call(main, "get_dictionary");
      assert.ok(Date.now() - quick < delay, "only the next call was delayed");
    } finally {
      await host.close();
    }
  });

  test("the native recorder is scripted and the page's finish wins the race", async () => {
    const host = await startHost();
    try {
      const main = await openPage(host);
      await listen(main);
      const recording = call(main, "record_shortcut");
      await host.control({ op: "recorder", live: true });
      await host.control({ op: "recorder", progress: "Ctrl+Win" });
      await waitFor(async () => (await seen(main)).some((e) => e.event === "shortcut-recording"));
      const events = await seen(main);
      assert.ok(events.some((e) => e.event === "shortcut-recording-live"));
      assert.deepEqual(events.find((e) => e.event === "shortcut-recording").payload, { chord: "Ctrl+Win" });
      await call(main, "finish_record_shortcut_from_page", { outcome: { kind: "chord", chord: "Ctrl+Shift+K" } });
      assert.deepEqual((await recording).ok, { chord: "Ctrl+Shift+K" });
      assert.match(host.log(), /shortcut recorded by the window: Ctrl\+Shift\+K/);
      await assert.rejects(host.control({ op: "recorder", outcome: "Ctrl+Space", wait: 0 }),
        /no shortcut recording is pending/);
      const state = await host.control({ op: "recorder" });
      assert.equal(state.pending, false);
      assert.ok(state.starts >= 1 && state.stops >= 1);

      // The native recorder's outcome answers when it comes first.
      const second = call(main, "record_shortcut");
      await host.control({ op: "recorder", outcome: "Ctrl+Space" });
      assert.deepEqual((await second).ok, { chord: "Ctrl+Space" });
      const third = call(main, "record_shortcut");
      await host.control({ op: "recorder", outcome: { error: "timeout" } });
      assert.deepEqual((await third).ok, { kept: "timeout" });
    } finally {
      await host.close();
    }
  });

  test("a model download runs through the real model commands against the fake fetch", async () => {
    const host = await startHost({ installed: [] });
    try {
      const main = await openPage(host);
      await listen(main);
      const id = "parakeet_v3";
      const status = await host.control({ op: "status" });
      assert.equal(status.model.state, "not_installed");
      assert.equal((await call(main, "download_model", { id })).ok, null);
      await host.control({ op: "download", id, done: 1000, total: 5000 });
      const progress = (await seen(main)).filter((e) => e.event === "download-progress");
      assert.deepEqual(progress.at(-1).payload, { id, done: 1000, total: 5000 });
      await call(main, "cancel_download", { id });
      const cancelled = await waitFor(async () => (await seen(main)).find((e) => e.event === "download-finished"));
      assert.deepEqual(cancelled.payload, { id, ok: false, cancelled: true, error: null });
      const listed = (await call(main, "list_models")).ok.find((m) => m.id === id);
      assert.equal(listed.partial_bytes, 1000, "the part file stays for Resume");

      await call(main, "download_model", { id });
      await host.control({ op: "download", id, error: "The server went away." });
      await waitFor(async () => (await seen(main)).filter((e) => e.event === "download-finished").length === 2);
      assert.match((await seen(main)).filter((e) => e.event === "download-finished")[1].payload.error,
        /The server went away\./);

      await call(main, "download_model", { id });
      const done = await host.control({ op: "download", id, finish: true });
      assert.equal(done.installed, true);
      await waitFor(async () => (await call(main, "get_status")).ok.model.state === "ready", { what: "the model ready" });
      assert.equal((await call(main, "list_models")).ok.find((m) => m.id === id).installed, true);
    } finally {
      await host.close();
    }
  });

  test("updates, clipboard, launch at login and links are scripted and recorded", async () => {
    const host = await startHost();
    try {
      const main = await openPage(host);
      await listen(main);
      await host.control({ op: "update", status: { state: "available", offer: { version: "9.9.9", notes: null } } });
      const update = await waitFor(async () => (await seen(main)).find((e) => e.event === "update"));
      assert.equal(update.payload.offer.version, "9.9.9");
      assert.equal((await call(main, "update_status")).ok.state, "available");
      await host.control({ op: "update", install_error: "Couldn't start the update: denied" });
      assert.equal((await call(main, "install_update")).err, "Couldn't start the update: denied");

      await host.control({ op: "status", set: { last_dictation: { text: "Copy me.", at: 1, pasted: false } } });
      assert.equal((await call(main, "copy_last_dictation")).ok, null);
      assert.equal((await host.control({ op: "clipboard" })).text, "Copy me.");

      await host.control({ op: "launch", refusal: "Windows said no." });
      const settings = (await call(main, "get_settings")).ok;
      const saved = await call(main, "save_settings", { settings: { ...settings, launch_at_login: false } });
      assert.equal(saved.ok.warning, "Windows said no.");
      assert.deepEqual((await host.control({ op: "launch" })).calls, [false]);

      assert.equal((await call(main, "open_link", { url: "https://example.com/help" })).err, "not a Quelvorant link");
      await host.control({ op: "opened", error: "No program opens folders." });
      assert.equal((await call(main, "open_folder", { which: "logs" })).err, "No program opens folders.");
      const opened = await host.control({ op: "opened" });
      assert.equal(opened.length, 1);
      assert.match(opened[0], /logs$/);

      assert.equal((await call(main, "toggle_dictation")).ok, null);
      await call(main, "toggle_dictation");
      await waitFor(async () => (await call(main, "get_status")).ok.last_dictation?.text === "Hello from the test host.",
        { what: "the dictation's text" });
      const recorded = await host.control({ op: "recorded" });
      assert.deepEqual(recorded.controller.filter((m) => m === "toggle_dictation").length, 2);
      assert.ok(recorded.engine.includes("transcribe"));
      assert.deepEqual((await host.control({ op: "clipboard" })).pastes.at(-1), { text: "Hello from the test host.", enter: false });
    } finally {
      await host.close();
    }
  });

  test("the host ends cleanly with work in flight", async () => {
    const host = await startHost({ installed: [] });
    const main = await openPage(host);
    // A recording waiting for the native recorder, a download waiting for its
    // fetch, a reply held back: close() fails when the host does not end with
    // exit status 0 (ASan's leak check included).
    main.evaluate(() => window.chrome.webview.postMessage({ id: 900001, cmd: "record_shortcut", args: {} }));
    await host.control({ op: "delay", cmd: "get_settings", ms: 60000 });
    await main.evaluate(() => window.chrome.webview.postMessage({ id: 900002, cmd: "get_settings", args: {} }));
    await call(main, "download_model", { id: "parakeet_v3" });
    await host.control({ op: "download", id: "parakeet_v3", done: 10, total: 100 });
    assert.equal((await host.control({ op: "recorder" })).pending, true);
    const started = Date.now();
    await host.close();
    assert.ok(Date.now() - started < 10000, "nothing waited for its time limit");
  });

  test("fits, axe and shoot find what they are for", async () => {
    const host = await startHost();
    try {
      const page = await openPage(host, { width: 820, height: 560, scale: 1.5, scheme: "dark" });
      const file = await shoot(page, "harness-check");
      assert.match(file, /harness-check-dark-150\.png$/);
      const png = fs.readFileSync(file);
      assert.equal(png.readUInt32BE(16), 820 * 1.5, "the PNG is at the page's scale");

      // Problems put into the page by the test (DOM only: the page's policy stays).
      await page.evaluate(() => {
        const box = document.createElement("div");
        box.style.cssText = "position:absolute;top:0;left:0;width:40px;overflow:hidden;white-space:nowrap";
        box.id = "cut";
        box.textContent = "A long text that cannot fit in forty pixels";
        const fine = box.cloneNode(true);
        fine.id = "fine";
        fine.className = "ellipsis";
        const button = document.createElement("button");
        button.id = "unlabelled";
        button.appendChild(document.createElementNS("http://www.w3.org/2000/svg", "svg"));
        document.body.append(box, fine, button);
      });
      const problems = await fits(page);
      assert.ok(problems.some((p) => p.includes("div#cut")), problems.join("\n"));
      assert.ok(!problems.some((p) => p.includes("#fine")), "ellipsis is allowed");
      await page.evaluate(() => {
        const wide = document.createElement("div");
        wide.style.cssText = "width:3000px;height:10px";
        document.body.append(wide);
      });
      assert.ok((await fits(page)).some((p) => p.startsWith("the page is 3")), "a page wider than its window");

      const violations = await axe(page);
      assert.ok(violations.some((v) => v.id === "button-name" && v.targets.includes("#unlabelled")),
        JSON.stringify(violations));
      assert.deepEqual(await page.evaluate(() => window.__qvViolations.filter((d) => d.startsWith("script"))), [],
        "axe ran without tripping the page's policy");
    } finally {
      await host.close();
    }
  });
});
