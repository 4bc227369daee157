// How much the recording pill costs the browser while a dictation records: the
// page in Chromium (through the page test host), "pill-level" arriving every 30 ms.
// A benchmark, not a test: it prints figures and ratios, it asserts nothing.
//
//   node bench/pill_bench.mjs [SECONDS]        (see bench/pill_bench.sh)
//
// Each scenario runs SECONDS (default 10) in the same page, one after another:
//   idle            hidden, no events: the baseline
//   hidden+levels   hidden, a level every 30 ms: what delivering the events costs
//   empty-loop      hidden, a level every 30 ms, and an empty requestAnimationFrame
//                   loop added to the page: what the browser's frames alone cost
//   recording       the meter, a level every 30 ms: the case that matters
//   processing      the wave and then the spinner
//   notice          an error notice
//
// Figures, and how they are taken:
// - drawn/s: frames in which the meter or the wave wrote bar heights, counted by a
//   MutationObserver on the bars (style writes of one frame arrive as one batch).
// - rAF/s: animation frame callbacks the page asked for (requestAnimationFrame wrapped
//   after load), the number that must be 0 while hidden or showing a notice.
// - main ms/s: renderer main-thread busy time per second, from the DevTools protocol's
//   Performance.getMetrics (TaskDuration: every task on the page's main thread,
//   script, style, layout and paint set-up included). It covers the whole thread,
//   not one callback, so the cost of style and layout after a height write counts too.
// - ms/frame: main-thread time per drawn frame above the "hidden+levels" baseline,
//   i.e. what drawing adds beyond receiving the same events.
// - long frames: Long Animation Frame entries (frames over 50 ms) seen by a
//   PerformanceObserver; it reports only slow frames, which is why it is not the
//   per-frame measure.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { closeBrowser, launchBrowser, openPage, startHost } = await import(
  path.join(here, "..", "ui", "tests", "harness.mjs")
);

const SECONDS = Number(process.argv[2] ?? process.env.QV_PILL_BENCH_SECONDS ?? 10);
const LEVEL_MS = 30;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

await launchBrowser();
const host = await startHost({});
const page = await openPage(host, { page: "pill", width: 424, height: 49 });
const cdp = await page.context().newCDPSession(page);
await cdp.send("Performance.enable", { timeDomain: "threadTicks" });

await page.evaluate(() => {
  const request = window.requestAnimationFrame.bind(window);
  const counts = { requested: 0, ran: 0, drawn: 0, long: 0 };
  window.__bench = counts;
  window.requestAnimationFrame = (callback) => {
    counts.requested += 1;
    return request((now) => {
      counts.ran += 1;
      callback(now);
    });
  };
  new MutationObserver(() => {
    counts.drawn += 1;
  }).observe(document.getElementById("pill-root"), { attributes: true, attributeFilter: ["style"], subtree: true });
  try {
    new PerformanceObserver((list) => {
      counts.long += list.getEntries().length;
    }).observe({ type: "long-animation-frame", buffered: false });
  } catch {
    counts.long = -1;
  }
});

const emit = (event, payload) => host.control({ op: "emit", window: "pill", event, payload });
const metrics = async () => {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.map((m) => [m.name, m.value]));
};
const counters = () => page.evaluate(() => ({ ...window.__bench }));

async function scenario(name, state, levels, emptyLoop = false) {
  await emit("pill-state", state);
  if (emptyLoop) {
    await page.evaluate(() => {
      const loop = () => {
        if (window.__emptyLoop) requestAnimationFrame(loop);
      };
      window.__emptyLoop = true;
      requestAnimationFrame(loop);
    });
  }
  await page.waitForSelector(state.kind === "hidden" ? "#pill-root:empty" : `.pill-row[data-kind="${state.kind}"]`);
  await sleep(400); // let the layer change settle
  const m0 = await metrics();
  const c0 = await counters();
  const t0 = performance.now();
  let sent = 0;
  let timer = null;
  if (levels) {
    // A speaking voice: a level that rises and falls a few times a second.
    timer = setInterval(() => {
      const t = (performance.now() - t0) / 1000;
      emit("pill-level", Math.max(0, 0.45 + 0.4 * Math.sin(7 * t) * Math.sin(1.3 * t))).catch(() => {});
      sent += 1;
    }, LEVEL_MS);
  }
  await sleep(SECONDS * 1000);
  if (timer) clearInterval(timer);
  const seconds = (performance.now() - t0) / 1000;
  const m1 = await metrics();
  const c1 = await counters();
  if (emptyLoop) await page.evaluate(() => (window.__emptyLoop = false));
  return {
    name,
    seconds,
    levelsPerSecond: sent / seconds,
    drawnPerSecond: (c1.drawn - c0.drawn) / seconds,
    drawn: c1.drawn - c0.drawn,
    rafPerSecond: (c1.ran - c0.ran) / seconds,
    requested: c1.requested - c0.requested,
    mainMsPerSecond: ((m1.TaskDuration - m0.TaskDuration) * 1000) / seconds,
    scriptMsPerSecond: ((m1.ScriptDuration - m0.ScriptDuration) * 1000) / seconds,
    styleLayoutMsPerSecond:
      ((m1.RecalcStyleDuration - m0.RecalcStyleDuration + m1.LayoutDuration - m0.LayoutDuration) * 1000) / seconds,
    longFrames: c1.long < 0 ? "n/a" : c1.long - c0.long,
  };
}

const results = [];
try {
  results.push(await scenario("idle", { kind: "hidden" }, false));
  results.push(await scenario("hidden+levels", { kind: "hidden" }, true));
  results.push(await scenario("empty-loop", { kind: "hidden" }, true, true));
  results.push(await scenario("recording", { kind: "recording", can_finish: true }, true));
  results.push(await scenario("processing", { kind: "processing" }, false));
  results.push(await scenario("notice", { kind: "error", message: "Microphone is blocked" }, false));
} finally {
  await page.close().catch(() => {});
  await host.close();
  await closeBrowser();
}

const byName = Object.fromEntries(results.map((r) => [r.name, r]));
const base = byName["hidden+levels"];
const f = (x, digits = 2) => (typeof x === "number" ? x.toFixed(digits) : String(x));
console.log(`pill benchmark: ${SECONDS} s per scenario, a level every ${LEVEL_MS} ms where sent`);
console.log(
  ["scenario".padEnd(14), "levels/s", "drawn/s", "rAF/s", "main ms/s", "script ms/s", "style+layout", "long frames"]
    .map((h) => h.padStart(13))
    .join(""),
);
for (const r of results) {
  console.log(
    [
      r.name.padEnd(14),
      f(r.levelsPerSecond, 1),
      f(r.drawnPerSecond, 1),
      f(r.rafPerSecond, 1),
      f(r.mainMsPerSecond),
      f(r.scriptMsPerSecond),
      f(r.styleLayoutMsPerSecond),
      r.longFrames,
    ]
      .map((c) => String(c).padStart(13))
      .join(""),
  );
}
const rec = byName.recording;
const loop = byName["empty-loop"];
const perFrame = (above) => (rec.drawn ? ((rec.mainMsPerSecond - above.mainMsPerSecond) * rec.seconds) / rec.drawn : NaN);
console.log("");
console.log(`recording: ${f(rec.drawnPerSecond, 1)} drawn frames/s (gate allows at most ${f(1000 / 29.33, 1)})`);
console.log(`recording: ${f(perFrame(base), 3)} ms of main thread per drawn frame above hidden+levels`);
console.log(`recording: ${f(perFrame(loop), 3)} ms of main thread per drawn frame above an empty frame loop`);
console.log(`ratio main-thread time recording / idle:          ${f(rec.mainMsPerSecond / byName.idle.mainMsPerSecond)}`);
console.log(`ratio main-thread time recording / hidden+levels: ${f(rec.mainMsPerSecond / base.mainMsPerSecond)}`);
console.log(`ratio main-thread time recording / empty-loop:    ${f(rec.mainMsPerSecond / loop.mainMsPerSecond)}`);
console.log(`ratio main-thread time notice / idle:             ${f(byName.notice.mainMsPerSecond / byName.idle.mainMsPerSecond)}`);
console.log(
  `animation frames the page requested while hidden: ${byName.idle.requested + base.requested}; ` +
    `in a notice: ${byName.notice.requested}; processing, from 0.4 s to ${f(SECONDS + 0.4, 1)} s: ` +
    `${byName.processing.requested} (${byName.processing.drawn} drawn; the wave stops at about 1.21 s)`,
);
