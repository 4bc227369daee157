// The browser test harness: Debian's Chromium (headless, playwright-core) showing
// the pages as the program serves them (serve_asset, its content security policy
// in force), talking through the web view's message channel to page_test_host,
// which runs the real command bodies over the real shared state with fakes for
// the platform. Each ui/tests/*_browser_test.mjs is one ctest run with
// `node --test`; the environment comes from CMake:
//   QV_PAGE_TEST_HOST   the host executable
//   QV_UI_NODE_MODULES  the installed npm packages (playwright-core, axe-core)
//   QV_SCREENSHOT_DIR   where shoot() writes (build/native/screenshots)
// Without them (run by hand: `node --test ui/tests/x_browser_test.mjs`) the host
// and screenshots are looked for under build/native and the packages where
// scripts/ui-deps.sh installs them.
//
// ---- API -------------------------------------------------------------------------------
// launchBrowser() / closeBrowser()      one Chromium per test file (before/after);
//     closeBrowser also ends the hosts a test left open.
// startHost({settings, dictionary, corrections, snippets, installed, partial})
//     A host over a fresh data folder. `settings` (partial record, written as
//     settings.json; missing keys take their defaults), `dictionary` /
//     `corrections` / `snippets` (arrays in the files' JSON form, written as
//     dictionary.json, corrections.json, snippets.json), `installed` (model ids
//     whose files exist; default: the settings' model, or "parakeet_v3", when the
//     catalogue has it; [] for none), `partial` ({model id: bytes} of an
//     interrupted download's part file).
//     Several hosts may run at once. The host object:
//       origin, dataDir
//       control(msg) → Promise of the reply value (rejects with the host's error
//                      text); it resolves after every message the host sent before
//                      the reply has been dispatched in the pages
//       commands(filter) → [{cmd, args, window, id}] every call the pages sent, in order;
//                          filter: "main" / "pill" (a window), or a command name
//       clearCommands()
//       events(window) → [{event, payload}] every event the host sent to that window
//       replies(window) → [{id, ok} | {id, err}] every reply the host sent to it
//       log() → what the host wrote to standard error so far (the program's log
//               lines; QV_HOST_VERBOSE=1 also passes them through)
//       readSettings() → the settings file's record (null while there is none)
//       readJson(name) → a data-folder file's JSON (null when missing)
//       close() → ends the host; rejects when it did not end cleanly (ASan leaks)
// openPage(host, {page: "main" | "pill", width = 980, height = 680, scale = 1,
//                 scheme = "light"}) → playwright Page, in a context of its own with
//     that viewport, deviceScaleFactor and colour scheme, loaded from the host's
//     origin ("/" or "/pill"), window.chrome.webview installed before the page's
//     scripts. The page's errors are kept: pageErrors(page) → [text].
// shoot(page, name, {transparent = false}) → the PNG's path:
//     QV_SCREENSHOT_DIR/<name>-<scheme>-<scale*100>.png; `transparent` leaves out
//     the page's default white background (the pill: only the capsule shows).
// fits(page) → [text] problems, [] when the view fits. The rule:
//   - the document may not scroll: the root's scrollWidth/scrollHeight may not
//     exceed the viewport (panes scroll inside elements with overflow auto/scroll);
//   - text may not be cut: an element whose computed overflow-x (overflow-y) is
//     hidden or clip may not have scrollWidth > clientWidth (scrollHeight >
//     clientHeight), more than 1 px; elements with class "ellipsis" (and what is
//     inside them) may, as may visually hidden elements (1 px or less wide or high)
//     and elements not rendered;
//   - no visible element with text may reach past the viewport's left or right
//     edge unless a scrolling element holds it.
// axe(page) → [{id, impact, help, targets}] serious and critical violations of
//     axe-core's rules. axe's source is run through page.evaluate, which the
//     browser runs as the debugger's own code outside the page's policy: the page
//     keeps its real policy (no bypassCSP) and nothing is added to its document.
// waitFor(fn, {timeout = 5000, what}) → fn()'s first truthy value (fn may be async).
// waitForText(page, text, {timeout = 5000}) → resolves once the page's body text
//     includes `text` (a string or RegExp).
//
// ---- Control messages (host.control({op, ...})) ----------------------------------------
// Each runs in the host in order; the promise resolves with the reply shown.
// {op: "status", set: {...}, send}  Patches the status (keys of get_status' form):
//     phase ("idle"|"recording"|"processing"), model ({id?, state: "not_installed"|
//     "loading"|"ready"|"failed"|"unsupported", backend?, message?}), model_name
//     (string; null goes back to the catalogue's name), hotkey ({active, message}),
//     microphone_blocked, platform_supported (null: back to true), last_dictation
//     ({text, at, pasted} or null), downloads ({id: {done, total}}), shortcut,
//     shortcut_mode (what the listener listens for). With `set` (or send: true)
//     "status" goes to the main page. Reply: the status as get_status gives it.
// {op: "pill", state: {kind: "hidden"|"recording"|"processing"|"error"|"info",
//     can_finish?, message?}}       Sets the pill state ("pill-state" to the pill). → null
// {op: "emit", window, event, payload}   Sends any event to one window. → null
// {op: "fail", cmd, error, times = 1}    The next `times` calls of `cmd` (-1: all
//     until cleared) are answered with `error` and their body does not run;
//     error: null clears. → null
// {op: "delay", cmd, ms, times = 1}      The replies of the next `times` calls of
//     `cmd` (-1: all) are held back `ms` (the body runs at once); ms: 0 clears. → null
// {op: "hold", cmd, times = 1}         The next `times` calls of `cmd` (-1: all until
//     released) wait unanswered, their body not run, until "release". → null
//     With running: true (list saves only) they reach the program instead, and their
//     body waits at its start, as a slow write: later calls of that list wait behind.
// {op: "release", cmd}                 Runs the held calls of `cmd` in the order they
//     came and ends the hold. → how many it ran (or let go on)
// {op: "microphones", list: [{id, name, is_default}], blocked}   What
//     list_microphones finds (default: two, the first the default) and whether
//     Windows blocks the microphone. → null
// {op: "recorder", live: true | progress: "Ctrl+Win" | outcome: "Ctrl+Space" |
//     outcome: {error: "cancelled"|"timeout"|"already"|"not_supported"|"invalid"|
//     "failed", message}}           Scripts the native shortcut recorder: the update
//     goes to the pending recording (waiting up to `wait` ms, default 5000, for
//     record_shortcut to start one); a final outcome ends it. Rejects when none is
//     pending (the page won). Without an update it only reports.
//     → {pending, starts, stops}
// {op: "download", id, done, total | finish: true | error: "text" | part: bytes |
//     installed: bool}               Drives the fake fetch of model `id`: progress
//     (the part file grows to `done`; each becomes a "download-progress" event),
//     finish (the model file appears), error (the download fails with it). These
//     wait up to `wait` ms (default 5000) for download_model to start the fetch
//     and return once the step is done; they reject when no fetch of `id` runs.
//     part / installed write or remove the part or model file directly
//     (installed reloads the engine's state).
//     → {running, installed, partial_bytes}
// {op: "update", status, check, install_error, send = true}   status: the update
//     status (keys of the UpdateStatus form; missing keys: current version, "idle",
//     nulls, can_install true), sent as "update"; check: what check_for_updates
//     finds next (it replies and sends it; null: the current status);
//     install_error: install_update's error text (null: it replies null).
//     → the current update status
// {op: "clipboard", error}            error: copy_to_clipboard's failure text (null:
//     none). → {text (last copied, or null), copies: [...], pastes: [{text, enter}]}
// {op: "launch", refusal, entry}      refusal: the warning every launch-at-login
//     change gets (null: none); entry: the Run value's state. → {entry, calls: [bool]}
// {op: "opened", error}               error: the default handler's failure (null:
//     none). → [every address or folder the commands asked it to open]
// {op: "dictation", text, error}      What the next dictations transcribe to (or fail
//     with; error: null clears). toggle_dictation from idle starts recording
//     (pill recording with can_finish), again stops it: processing, then at once
//     idle with last_dictation = text, pasted (or the pill's error notice).
//     finish_dictation while recording stops it the same way; cancel_dictation
//     goes back to idle with the pill hidden. → null
// {op: "shortcut", refuse}            The listener refuses every new shortcut with
//     this message (null: accepts). → null
// {op: "recorded"}  → {controller: [message names], engine: [request names],
//     mic_test: bool, sounds: [{set, cue, volume}], main_window_shown}
//
// Wire (harness ↔ host, one line each): page → host "LABEL\tJSON"; host → page
// "LABEL\tJSON"; control "@control\tN\tJSON" answered "@reply\tN\t{ok|err}".
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
// Run by hand: the packages scripts/ui-deps.sh installed for this lockfile.
function installedModules() {
  const ui = path.join(here, "..");
  const key = createHash("sha256")
    .update(fs.readFileSync(path.join(ui, "package.json")))
    .update(fs.readFileSync(path.join(ui, "package-lock.json")))
    .digest("hex")
    .slice(0, 16);
  const cache = process.env.QV_UI_CACHE ?? path.join(os.homedir(), ".cache", "quelvorant", "ui");
  return path.join(cache, key, "node_modules");
}
const require = createRequire(path.join(process.env.QV_UI_NODE_MODULES ?? installedModules(), "x.js"));
const { chromium } = require("playwright-core");

export const SCREENSHOT_DIR = process.env.QV_SCREENSHOT_DIR ?? path.join(here, "..", "..", "build", "native", "screenshots");
const HOST_PATH = process.env.QV_PAGE_TEST_HOST ?? path.join(here, "..", "..", "build", "native", "app", "assets", "page_test_host");

let browser = null;
// Hosts a test left open: closeBrowser ends them (and reports how they ended).
const liveHosts = new Set();
// Host processes still running when the test file ends are killed with it.
const children = new Set();
process.on("exit", () => {
  for (const child of children) child.kill("SIGKILL");
});

export async function launchBrowser() {
  if (browser) return browser;
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--font-render-hinting=none",
    ],
  });
  return browser;
}

export async function closeBrowser() {
  const errors = [];
  for (const host of [...liveHosts]) await host.close().catch((e) => errors.push(e));
  const b = browser;
  browser = null;
  await b?.close();
  if (errors.length) throw errors[0];
}

function writeJson(file, value) {
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
}

function readJsonFile(file) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (e) {
    if (e.code === "ENOENT") return null;
    throw e;
  }
}

export async function startHost(options = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-pages-"));
  if (options.settings) writeJson(path.join(dataDir, "settings.json"), options.settings);
  for (const list of ["dictionary", "corrections", "snippets"])
    if (options[list]) writeJson(path.join(dataDir, `${list}.json`), options[list]);

  const child = spawn(HOST_PATH, ["--data", dataDir], { stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => {
    stderr += d;
    if (process.env.QV_HOST_VERBOSE) process.stderr.write(d);
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout });
  const sent = [];
  const events = { main: [], pill: [] };
  const replies = { main: [], pill: [] };
  const pending = new Map();
  const pages = new Set();
  let nextControl = 1;
  let origin = null;

  const listening = new Promise((resolve, reject) => {
    exited.then(({ code, signal }) => reject(new Error(`page_test_host ended (${code ?? signal}) before listening:\n${stderr}`)));
    lines.on("line", (line) => {
      if (origin === null) {
        if (!line.startsWith("listening ")) {
          reject(new Error(`page_test_host began with ${line}`));
          return;
        }
        origin = line.slice("listening ".length);
        resolve();
        return;
      }
      const tab = line.indexOf("\t");
      const label = line.slice(0, tab);
      if (label === "@reply") {
        const rest = line.slice(tab + 1);
        const tab2 = rest.indexOf("\t");
        const id = Number(rest.slice(0, tab2));
        const reply = JSON.parse(rest.slice(tab2 + 1));
        const waiter = pending.get(id);
        pending.delete(id);
        if (!waiter) return;
        // Whatever the host sent before its reply has reached the pages first.
        Promise.all([...pages].map((p) => p.settled())).then(() => {
          if ("err" in reply) waiter.reject(new Error(`control ${waiter.op}: ${reply.err}`));
          else waiter.resolve(reply.ok);
        });
        return;
      }
      const text = line.slice(tab + 1);
      const message = JSON.parse(text);
      if ("event" in message) (events[label] ??= []).push({ event: message.event, payload: message.payload });
      else (replies[label] ??= []).push(message);
      for (const p of pages) if (p.label === label) p.deliver(text);
    });
  });
  await listening;
  children.add(child);
  exited.then(() => children.delete(child));

  const host = {
    origin,
    dataDir,
    control(msg) {
      const id = nextControl++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject, op: msg.op });
        child.stdin.write(`@control\t${id}\t${JSON.stringify(msg)}\n`);
      });
    },
    commands(filter) {
      if (filter === undefined) return sent.slice();
      return sent.filter((c) => c.window === filter || c.cmd === filter);
    },
    clearCommands() {
      sent.length = 0;
    },
    events(window = "main") {
      return (events[window] ?? []).slice();
    },
    replies(window = "main") {
      return (replies[window] ?? []).slice();
    },
    log() {
      return stderr;
    },
    readSettings() {
      return readJsonFile(path.join(dataDir, "settings.json"));
    },
    readJson(name) {
      return readJsonFile(path.join(dataDir, name));
    },
    async close() {
      liveHosts.delete(host);
      for (const p of [...pages]) await p.close();
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
      const { code, signal } = await exited;
      clearTimeout(timer);
      fs.rmSync(dataDir, { recursive: true, force: true });
      if (code !== 0) throw new Error(`page_test_host ended with ${code ?? signal}:\n${stderr}`);
    },
    // For openPage.
    _send(label, text) {
      try {
        const message = JSON.parse(text);
        sent.push({ cmd: message?.cmd, args: message?.args, window: label, id: message?.id });
      } catch {
        sent.push({ cmd: undefined, args: text, window: label });
      }
      child.stdin.write(`${label}\t${text.replace(/\n/g, " ")}\n`);
    },
    _pages: pages,
  };

  liveHosts.add(host);
  const settingsModel = options.settings?.model ?? "parakeet_v3";
  if (options.installed) {
    for (const id of options.installed) await host.control({ op: "download", id, installed: true });
  } else {
    // A settings model outside the catalogue simply stays uninstalled.
    await host.control({ op: "download", id: settingsModel, installed: true }).catch(() => {});
  }
  for (const [id, bytes] of Object.entries(options.partial ?? {})) await host.control({ op: "download", id, part: bytes });
  return host;
}

const pageInfo = new WeakMap();

export async function openPage(host, { page = "main", width = 980, height = 680, scale = 1, scheme = "light" } = {}) {
  const b = await launchBrowser();
  const context = await b.newContext({
    viewport: { width, height },
    deviceScaleFactor: scale,
    colorScheme: scheme,
    reducedMotion: "reduce",
  });
  const tab = await context.newPage();
  const errors = [];
  tab.on("pageerror", (e) => errors.push(String(e)));
  const label = page;
  // What the web view gives a page: window.chrome.webview with postMessage and a
  // "message" event. Init scripts stand outside the page's policy, as the web
  // view's own channel does.
  await tab.exposeBinding("__qvSend", (_source, text) => host._send(label, text));
  await tab.addInitScript(() => {
    const port = new EventTarget();
    window.chrome = window.chrome || {};
    window.chrome.webview = {
      postMessage: (message) => window.__qvSend(JSON.stringify(message)),
      addEventListener: (type, listener) => port.addEventListener(type, listener),
      removeEventListener: (type, listener) => port.removeEventListener(type, listener),
    };
    window.__qvDeliver = (text) => port.dispatchEvent(new MessageEvent("message", { data: JSON.parse(text) }));
    window.__qvViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__qvViolations.push(e.effectiveDirective));
  });
  // Messages reach the page in the order the host wrote them.
  let chain = Promise.resolve();
  const entry = {
    label,
    deliver(text) {
      chain = chain.then(() => tab.evaluate((t) => window.__qvDeliver?.(t), text)).catch(() => {});
    },
    settled: () => chain,
    async close() {
      host._pages.delete(entry);
      await context.close().catch(() => {});
    },
  };
  host._pages.add(entry);
  tab.on("close", () => host._pages.delete(entry));
  pageInfo.set(tab, { scheme, scale, errors, entry });
  const response = await tab.goto(host.origin + (page === "pill" ? "/pill" : "/"));
  if (!response || response.status() !== 200) throw new Error(`${page}: the page answered ${response?.status()}`);
  return tab;
}

export function pageErrors(page) {
  return pageInfo.get(page)?.errors.slice() ?? [];
}

export async function closePage(page) {
  await pageInfo.get(page)?.entry.close();
}

export async function shoot(page, name, { transparent = false } = {}) {
  const info = pageInfo.get(page) ?? { scheme: "light", scale: 1 };
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  const file = path.join(SCREENSHOT_DIR, `${name}-${info.scheme}-${Math.round(info.scale * 100)}.png`);
  await page.screenshot({ path: file, omitBackground: transparent, animations: "disabled" });
  return file;
}

export async function fits(page) {
  return page.evaluate(() => {
    const problems = [];
    const viewW = window.innerWidth;
    const viewH = window.innerHeight;
    const root = document.scrollingElement ?? document.documentElement;
    if (root.scrollWidth > viewW + 1) problems.push(`the page is ${root.scrollWidth} px wide in a ${viewW} px window`);
    if (root.scrollHeight > viewH + 1) problems.push(`the page is ${root.scrollHeight} px high in a ${viewH} px window`);

    const describe = (el) => {
      let s = el.tagName.toLowerCase();
      if (el.id) s += `#${el.id}`;
      if (el.classList.length) s += "." + [...el.classList].join(".");
      const parent = el.parentElement;
      if (parent && parent !== document.body) {
        let p = parent.tagName.toLowerCase();
        if (parent.classList.length) p += "." + [...parent.classList].join(".");
        s = `${p} > ${s}`;
      }
      return s;
    };
    const text = (el) => (el.innerText ?? el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 60);
    const cutting = (v) => v === "hidden" || v === "clip";
    const scrolling = (v) => v === "auto" || v === "scroll";

    for (const el of [document.documentElement, document.body, ...document.body.querySelectorAll("*")]) {
      if (el.closest(".ellipsis")) continue;
      const style = getComputedStyle(el);
      if (style.display === "none" || style.visibility === "hidden" || style.display === "inline") continue;
      const rect = el.getBoundingClientRect();
      if (rect.width <= 1 || rect.height <= 1) continue;
      if (cutting(style.overflowX) && el.scrollWidth > el.clientWidth + 1)
        problems.push(`${describe(el)}: text cut across (${el.scrollWidth} > ${el.clientWidth} px): "${text(el)}"`);
      if (cutting(style.overflowY) && el.scrollHeight > el.clientHeight + 1)
        problems.push(`${describe(el)}: text cut down (${el.scrollHeight} > ${el.clientHeight} px): "${text(el)}"`);
    }

    // Text pushed past the window's sides, unless a scrolling element holds it.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const reported = new Set();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const el = node.parentElement;
      if (!el || reported.has(el) || el.closest(".ellipsis")) continue;
      const style = getComputedStyle(el);
      if (style.visibility === "hidden" || Number(style.opacity) === 0) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width === 0 || (r.left >= -1 && r.right <= viewW + 1)) continue;
      // Inside a scrolling element it can be reached; inside a cutting one the
      // check above has reported it.
      let held = false;
      for (let a = el; a && !held; a = a.parentElement) {
        const x = getComputedStyle(a).overflowX;
        held = scrolling(x) || cutting(x);
      }
      if (held) continue;
      reported.add(el);
      problems.push(`${describe(el)}: text outside the window (${Math.round(r.left)}..${Math.round(r.right)} of ${viewW} px): "${text(el)}"`);
    }
    return problems;
  });
}

let axeSource = null;

export async function axe(page) {
  axeSource ??= require("axe-core").source;
  await page.evaluate(axeSource);
  const result = await page.evaluate(() =>
    window.axe.run(document, { resultTypes: ["violations"] }).then((r) =>
      r.violations.map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        targets: v.nodes.map((n) => n.target.join(" ")),
      })),
    ),
  );
  return result.filter((v) => v.impact === "serious" || v.impact === "critical");
}

export async function waitFor(fn, { timeout = 5000, what = "the condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function waitForText(page, text, { timeout = 5000 } = {}) {
  const matches = (body) => (text instanceof RegExp ? text.test(body) : body.includes(text));
  return waitFor(async () => matches(await page.evaluate(() => document.body?.innerText ?? "")), {
    timeout,
    what: `the text ${text}`,
  });
}
