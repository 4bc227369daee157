// The two pages in Debian's Chromium (headless), loaded from the program's own
// serve_asset through page_test_host, with the content security policy in force.
// The page's web-view message channel is bridged to the host, which answers with the
// real command dispatch; the page code is what the web view runs.
//
//   node pages_browser_test.mjs PAGE_TEST_HOST SCREENSHOT_DIR
//   (QV_UI_NODE_MODULES: the installed npm packages)
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const [hostPath, shotDir] = process.argv.slice(2);
const require = createRequire(path.join(process.env.QV_UI_NODE_MODULES ?? "", "resolve.js"));
const { chromium } = require("playwright-core");

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self'";
const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

// --- the host --------------------------------------------------------------------
const host = spawn(hostPath, [], { stdio: ["pipe", "pipe", "inherit"] });
const lines = readline.createInterface({ input: host.stdout });
const fromHost = { main: [], pill: [] };
const pages = {};
let origin;
const listening = new Promise((resolve, reject) => {
  host.on("exit", (code) => reject(new Error(`page_test_host ended with ${code}`)));
  lines.on("line", (line) => {
    if (!origin) {
      origin = line.replace(/^listening /, "");
      resolve();
      return;
    }
    const tab = line.indexOf("\t");
    const label = line.slice(0, tab);
    const text = line.slice(tab + 1);
    fromHost[label]?.push(JSON.parse(text));
    pages[label]?.evaluate((t) => window.__qvDeliver(t), text).catch(() => {});
  });
});

async function waitFor(predicate, what) {
  for (let i = 0; i < 200; i++) {
    if (predicate()) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  check(false, what);
  return false;
}

// --- the browser ------------------------------------------------------------------
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qv-chromium-"));
let context;
try {
  await listening;
  fs.mkdirSync(shotDir, { recursive: true });
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });

  const windows = [
    { label: "main", path: "/", size: { width: 980, height: 680 }, ready: '.status[data-phase="idle"]' },
    { label: "pill", path: "/pill", size: { width: 424, height: 49 }, ready: '.capsule[data-phase="idle"]' },
  ];
  for (const w of windows) {
    const page = await context.newPage();
    await page.setViewportSize(w.size);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    // What the web view gives a page: window.chrome.webview with postMessage and a
    // "message" event. Init scripts stand outside the page's policy, as the web
    // view's own channel does.
    await page.exposeBinding("__qvSend", (_source, text) => host.stdin.write(`${w.label}\t${text}\n`));
    await page.addInitScript(() => {
      const port = new EventTarget();
      window.chrome = window.chrome || {};
      window.chrome.webview = {
        postMessage: (message) => window.__qvSend(JSON.stringify(message)),
        addEventListener: (type, listener) => port.addEventListener(type, listener),
        removeEventListener: (type, listener) => port.removeEventListener(type, listener),
      };
      window.__qvDeliver = (text) => port.dispatchEvent(new MessageEvent("message", { data: JSON.parse(text) }));
      window.__qvViolations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__qvViolations.push(e.effectiveDirective),
      );
    });
    pages[w.label] = page;

    const response = await page.goto(origin + w.path);
    check(response.status() === 200, `${w.label}: ${w.path} answers 200`);
    check(response.headers()["content-security-policy"] === POLICY, `${w.label}: the policy header is sent`);
    await page.waitForSelector(w.ready, { timeout: 10000 }).catch(() => {});
    check((await page.$(w.ready)) !== null, `${w.label}: shows the get_status answer`);
    const replies = fromHost[w.label].filter((m) => "id" in m);
    check(
      replies.length === 1 && replies[0].ok?.model_name === "Parakeet Test",
      `${w.label}: get_status round-tripped through the dispatch`,
    );
    check(errors.length === 0, `${w.label}: no page errors ${errors.join("; ")}`);
    const violations = await page.evaluate(() => window.__qvViolations.slice());
    check(violations.length === 0, `${w.label}: the page itself breaks no policy rule ${violations}`);
  }

  const main = pages.main;
  const pill = pages.pill;
  check((await main.textContent(".status")).includes("Parakeet Test"), "main: the model name is shown");
  check((await main.title()) === "Quelvorant", "main: title");
  check((await pill.title()) === "Quelvorant Recording", "pill: title");
  check((await pill.textContent(".capsule")) === "Ready", "pill: the phase is shown");
  await main.screenshot({ path: path.join(shotDir, "page-main.png") });
  await pill.screenshot({ path: path.join(shotDir, "page-pill.png") });

  // The policy is in force: no inline script, no eval, no connection elsewhere.
  const inline = await main.evaluate(() => {
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true";
    document.body.appendChild(script);
    return window.__inlineRan === true;
  });
  check(!inline, "policy: an inline script does not run");
  // Code from a text, run by the page's own timer (the test's evaluate itself is exempt).
  await main.evaluate(() => setTimeout("window.__textRan = true", 0));
  await new Promise((r) => setTimeout(r, 200));
  check(!(await main.evaluate(() => window.__textRan === true)), "policy: code from a text does not run");
  const elsewhere = origin.replace("127.0.0.1", "localhost");
  const fetched = await main.evaluate(
    (url) => fetch(url, { mode: "no-cors" }).then(() => "connected", () => "blocked"),
    elsewhere + "/",
  );
  check(fetched === "blocked", "policy: no connection to another origin");
  const sameOrigin = await main.evaluate(() => fetch("/pill.html").then((r) => r.status, () => 0));
  check(sameOrigin === 200, "policy: the page's own origin stays reachable");
  const violations = await main.evaluate(() => window.__qvViolations.slice());
  check(
    ["script-src-elem", "script-src", "connect-src"].every((d) => violations.includes(d)),
    `policy: the browser reported the blocked attempts (${violations})`,
  );

  // An unknown name is refused with the program's text.
  const before = fromHost.main.length;
  await main.evaluate(() => window.chrome.webview.postMessage({ id: 99, cmd: "Get_status", args: {} }));
  await waitFor(() => fromHost.main.length > before, "main: a reply to an unknown name");
  const refused = fromHost.main.find((m) => m.id === 99);
  check(refused?.err === "Command Get_status not found", "main: an unknown name is not found");

  // Each page follows the events it is sent (which window gets which is the shell's
  // business, tested under Wine).
  const recording = { ...fromHost.main.find((m) => m.id === 1).ok, phase: "recording" };
  host.stdin.write(`@emit\tmain\tstatus\t${JSON.stringify(recording)}\n`);
  await main.waitForSelector('.status[data-phase="recording"]', { timeout: 10000 }).catch(() => {});
  check((await main.$('.status[data-phase="recording"]')) !== null, "events: main follows its status event");
  host.stdin.write(`@emit\tpill\tstatus\t${JSON.stringify(recording)}\n`);
  await pill.waitForSelector('.capsule[data-phase="recording"]', { timeout: 10000 }).catch(() => {});
  check((await pill.textContent(".capsule")) === "Recording", "events: the pill follows its own");
} catch (e) {
  check(false, `the run: ${e.stack ?? e}`);
} finally {
  await context?.close().catch(() => {});
  host.stdin.end();
  fs.rmSync(profile, { recursive: true, force: true });
}

console.log(failures.length ? `${failures.length} check(s) failed` : "all checks passed");
console.log(`screenshots in ${shotDir}`);
process.exit(failures.length ? 1 : 0);
