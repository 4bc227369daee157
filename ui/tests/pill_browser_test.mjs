// The recording pill page in Chromium, against the test host's real command bodies:
// states from "pill-state", the race with the first answer, hover and its buttons,
// presses, widths, animation frames, and screenshots of every state.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { axe, closeBrowser, fits, launchBrowser, openPage, pageErrors, shoot, startHost } from "./harness.mjs";

// The pill window: 424 × 49 logical pixels.
const SIZE = { width: 424, height: 49 };
const recording = (can_finish) => ({ kind: "recording", can_finish });
const processing = { kind: "processing" };
const error = (message) => ({ kind: "error", message });
const info = (message) => ({ kind: "info", message });
// A notice as long as the program lets one be (90 characters).
const LONG = "Pasted into the clipboard only, because the window you were typing in did not take the te…";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let host;
before(async () => {
  await launchBrowser();
  host = await startHost({});
});
after(async () => {
  await host?.close();
  await closeBrowser();
});

// Each page starts from a hidden pill unless `keep` leaves the program's state as it is.
async function open({ keep = false, ...options } = {}) {
  if (!keep) await host.control({ op: "pill", state: { kind: "hidden" } });
  const page = await openPage(host, { page: "pill", ...SIZE, ...options });
  // Counts the animation frames the page asks for from here on.
  await page.evaluate(() => {
    const request = window.requestAnimationFrame.bind(window);
    window.__frames = 0;
    window.__lastFrameAsked = 0;
    window.requestAnimationFrame = (callback) => {
      window.__frames += 1;
      window.__lastFrameAsked = performance.now();
      return request(callback);
    };
  });
  return page;
}

const emit = (event, payload) => host.control({ op: "emit", window: "pill", event, payload });
const shown = (state) => (state.kind === "hidden" ? "#pill-root:empty" : `.pill-row[data-kind="${state.kind}"]`);
// Through the program's own set_pill_state (shared state, "pill-state", "pill-hover" false
// on leaving a recording), as the controller would.
const showState = async (page, state) => {
  await host.control({ op: "pill", state });
  await page.waitForSelector(shown(state));
};
// The event alone, for what the program itself would not send.
const sendState = async (page, state) => {
  await emit("pill-state", state);
  await page.waitForSelector(shown(state));
};
const frames = (page) => page.evaluate(() => window.__frames);
const capsule = async (page) => {
  const el = await page.$(".capsule");
  if (!el) return null;
  // Wait out the width animation before measuring.
  await sleep(400);
  const box = await el.boundingBox();
  return {
    width: Math.round(box.width * 10) / 10,
    height: box.height,
    role: await el.getAttribute("role"),
    live: await el.getAttribute("aria-live"),
    label: await el.getAttribute("aria-label"),
  };
};
const chips = (page) =>
  page.$$eval(".chip", (list) =>
    list.map((c) => ({
      name: c.getAttribute("aria-label"),
      title: c.title,
      enabled: !c.disabled,
      visible: Number(getComputedStyle(c).opacity) > 0.5,
      tabIndex: c.tabIndex,
    })),
  );

test("states from pill-state: width, label, role", async () => {
  const page = await open();
  try {
    await showState(page, { kind: "hidden" });
    assert.equal(await page.$(".capsule"), null, "hidden draws nothing");
    const cases = [
      [recording(true), 80, "Recording"],
      [processing, 65, "Transcribing"],
      [error("Mic is off"), 184, "Mic is off"],
      [info("x".repeat(60)), 400, "x".repeat(60)],
      [info("Twenty characters ok"), 6.6 * 20 + 64, "Twenty characters ok"],
      [error(LONG), 400, LONG],
    ];
    for (const [state, width, label] of cases) {
      await showState(page, state);
      const c = await capsule(page);
      assert.equal(c.width, Math.round(width * 10) / 10, `${state.kind} width`);
      assert.equal(c.height, 25);
      assert.equal(c.role, "status");
      assert.equal(c.live, "polite");
      assert.equal(c.label, label);
    }
    // A long notice stays on one line with an ellipsis.
    const message = await page.$eval(".layer:not(.leaving) .message", (m) => ({
      cut: m.scrollWidth > m.clientWidth,
      overflow: getComputedStyle(m).textOverflow,
      lines: Math.round(m.getBoundingClientRect().height / 25),
    }));
    assert.deepEqual(message, { cut: true, overflow: "ellipsis", lines: 1 });
    await showState(page, { kind: "hidden" });
    assert.equal(await page.$(".capsule"), null);
    assert.deepEqual(await axe(page), []);
  } finally {
    await page.close();
  }
});

test("the first pill_state answer: shown, unless an event came first", async () => {
  // The program's pill is recording before the page loads.
  await host.control({ op: "pill", state: recording(false) });
  let page = await open({ keep: true });
  try {
    await page.waitForSelector(shown(recording(false)));
  } finally {
    await page.close();
  }
  await host.control({ op: "delay", cmd: "pill_state", ms: 600 });
  page = await open({ keep: true });
  try {
    await sendState(page, processing);
    await sleep(900);
    const answers = host.replies("pill").filter((r) => r.ok?.kind === "recording");
    assert.equal(answers.length, 2, "both answers came");
    assert.notEqual(await page.$(shown(processing)), null, "the later answer changed nothing");
  } finally {
    await page.close();
    await host.control({ op: "pill", state: { kind: "hidden" } });
  }
});

test("layers: a repeated notice does not fade, a new kind does", async () => {
  const page = await open();
  try {
    const layers = () => page.$$eval(".layer", (list) => list.map((l) => l.className + " " + l.dataset.layer));
    await sendState(page, error("No speech"));
    await sleep(400);
    assert.deepEqual(await layers(), ["layer error:No speech"]);
    await emit("pill-state", error("No speech"));
    await sleep(50);
    assert.deepEqual(await layers(), ["layer error:No speech"], "same notice: nothing fades");
    await emit("pill-state", info("No speech"));
    await page.waitForSelector('.layer.entering[data-layer="info:No speech"]');
    assert.deepEqual(await layers(), ["layer leaving error:No speech", "layer entering info:No speech"]);
    await sleep(450);
    assert.deepEqual(await layers(), ["layer info:No speech"], "removed after 300 ms");
  } finally {
    await page.close();
  }
});

test("hover shows the buttons only during a recording; Finish only when allowed", async () => {
  const page = await open();
  try {
    await showState(page, recording(true));
    let list = await chips(page);
    assert.deepEqual(list.map((c) => [c.name, c.enabled, c.visible, c.tabIndex]), [
      ["Discard", false, false, -1],
      ["Finish and transcribe", false, false, -1],
    ]);
    await emit("pill-hover", true);
    await page.waitForSelector(".chip.discard:not([disabled])");
    await sleep(200);
    list = await chips(page);
    assert.deepEqual(list.map((c) => [c.name, c.title, c.enabled, c.visible]), [
      ["Discard", "Discard", true, true],
      ["Finish and transcribe", "Finish and transcribe", true, true],
    ]);

    // Without can_finish only Discard is there.
    await emit("pill-state", recording(false));
    await page.waitForSelector(".chip.finish", { state: "detached" });
    assert.deepEqual((await chips(page)).map((c) => c.name), ["Discard"]);

    // Leaving the recording clears the hover flag, though no "pill-hover" false came.
    await emit("pill-state", recording(true));
    await page.waitForSelector(".chip.finish:not([disabled])");
    await sendState(page, processing);
    assert.ok((await chips(page)).every((c) => !c.enabled), "chips off while processing");
    // can_finish of the last recording is kept: Finish is still present, but off.
    assert.deepEqual((await chips(page)).map((c) => c.name), ["Discard", "Finish and transcribe"]);
    await sendState(page, recording(true));
    await sleep(200);
    assert.ok((await chips(page)).every((c) => !c.enabled && !c.visible), "back to recording: not hovered");
  } finally {
    await page.close();
  }
});

test("a press sends pill_clicked; Discard and Finish reach the controller; focus stays", async () => {
  const page = await open();
  let id = 9000;
  // A real dictation in the host's controller: toggle_dictation starts one (a recording
  // pill that may finish), as the shortcut would.
  const startDictation = async () => {
    await page.evaluate((n) => window.chrome.webview.postMessage({ id: n, cmd: "toggle_dictation", args: {} }), id++);
    await page.waitForSelector(shown(recording(true)));
    await emit("pill-hover", true);
    await page.waitForSelector(".chip.finish:not([disabled])");
    await sleep(200);
  };
  const sent = async (action) => {
    host.clearCommands();
    await action();
    await sleep(300);
    return host.commands("pill").map((c) => c.cmd).filter((c) => c !== "pill_state" && c !== "toggle_dictation");
  };
  const controller = async () => (await host.control({ op: "recorded" })).controller;
  const focus = () => page.evaluate(() => document.activeElement?.tagName);
  try {
    await host.control({ op: "dictation", text: "hello there" });
    await startDictation();
    let seen = (await controller()).length;
    // What the controller got since the last look, up to the first n messages.
    const reached = async (n) => {
      const all = await controller();
      const got = all.slice(seen, seen + n);
      seen = all.length;
      return got;
    };
    assert.deepEqual(await sent(() => page.click(".capsule")), ["pill_clicked"]);
    assert.deepEqual(await reached(1), ["give_focus_back"]);

    assert.deepEqual(await sent(() => page.click(".chip.discard")), ["pill_clicked", "cancel_dictation"]);
    assert.deepEqual(await reached(2), ["give_focus_back", "cancel_dictation"]);
    await page.waitForSelector(shown({ kind: "hidden" }));
    assert.equal(await focus(), "BODY", "a press on a button leaves the focus where it was");

    await startDictation();
    seen = (await controller()).length;
    assert.deepEqual(await sent(() => page.click(".chip.finish")), ["pill_clicked", "finish_dictation"]);
    assert.deepEqual(await reached(2), ["give_focus_back", "finish_dictation"]);
    await page.waitForSelector(shown({ kind: "hidden" }));
    assert.equal(await focus(), "BODY");

    // Tab never reaches the buttons; without hover they ignore the mouse.
    await startDictation();
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".chip")), null);
    await emit("pill-hover", false);
    await page.waitForSelector(".chip.discard[disabled]");
    const box = await (await page.$(".chip.discard")).boundingBox();
    assert.deepEqual(await sent(() => page.mouse.click(box.x + 10, box.y + 10)), []);
    assert.deepEqual(await sent(() => page.click(".capsule")), ["pill_clicked"]);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.control({ op: "pill", state: { kind: "hidden" } });
    await page.close();
  }
});

test("animation frames: none while hidden or in a notice; the wave stops by itself", async () => {
  const page = await open();
  try {
    const framesOver = async (ms) => {
      const start = await frames(page);
      await sleep(ms);
      return (await frames(page)) - start;
    };
    await showState(page, { kind: "hidden" });
    for (let i = 0; i < 10; i++) await emit("pill-level", 0.8);
    assert.equal(await framesOver(500), 0, "hidden");

    await showState(page, recording(false));
    const meter = await framesOver(1000);
    assert.ok(meter > 20, `recording asks for frames (${meter}/s)`);

    await showState(page, error("Nope"));
    await sleep(50);
    assert.equal(await framesOver(500), 0, "notice");

    await showState(page, processing);
    const shownAt = await page.evaluate(() => performance.now());
    const spinner = () => page.$eval(".spinner", (s) => getComputedStyle(s).opacity);
    assert.equal(await spinner(), "0", "bars first");
    await sleep(1400);
    assert.equal(await framesOver(500), 0, "the wave has stopped");
    const lastAsked = (await page.evaluate(() => window.__lastFrameAsked)) - shownAt;
    assert.ok(lastAsked > 950 && lastAsked < 1250, `the wave asked for its last frame ${lastAsked} ms after it appeared`);
    assert.equal(await spinner(), "1", "then the spinner");
  } finally {
    await page.close();
  }
});

test("the meter follows pill-level", async () => {
  const page = await open();
  try {
    const middle = () => page.$eval(".meter i:nth-child(5)", (b) => parseFloat(b.style.height));
    await showState(page, recording(true));
    await emit("pill-level", 0);
    await sleep(400);
    const quiet = await middle();
    assert.ok(quiet >= 2.3 && quiet <= 3.1, `quiet ${quiet}`);
    await emit("pill-level", 1);
    await sleep(400);
    const loud = await middle();
    assert.ok(loud >= 8.6 && loud <= 11, `loud ${loud}`);
  } finally {
    await page.close();
  }
});

// Every state, both palettes, 100 % and 150 %: only the capsule (and its buttons) drawn.
const SHOTS = [
  ["pill-recording", [recording(true)], { level: 0.55 }],
  ["pill-recording-hover", [recording(true)], { level: 0.55, hover: true }],
  ["pill-recording-hover-no-finish", [recording(false)], { level: 0.3, hover: true }],
  ["pill-processing", [processing], { wait: 380 }],
  ["pill-processing-spinner", [processing], { wait: 1500 }],
  ["pill-error", [error("Microphone is blocked in Windows privacy settings")], {}],
  ["pill-info", [info("Nothing was heard")], {}],
  ["pill-info-long", [info("Pasted into the clipboard only: the app you were typing in did not take the text")], {}],
];

for (const scheme of ["light", "dark"]) {
  for (const scale of [1, 1.5]) {
    test(`screenshots ${scheme} ${scale * 100}%`, async () => {
      const page = await open({ scheme, scale });
      try {
        for (const [name, states, { level, hover, wait = 500 }] of SHOTS) {
          await showState(page, { kind: "hidden" });
          for (const state of states) await showState(page, state);
          if (level !== undefined) await emit("pill-level", level);
          if (hover) {
            await emit("pill-hover", true);
            await page.waitForSelector(".chip.discard:not([disabled])");
          }
          await sleep(wait);
          const file = await shoot(page, name, { transparent: true });
          // Only the capsule is drawn: the window's edges stay see-through.
          assert.equal(await edgeAlpha(page, file), 0, `${name}: transparent around the capsule`);
          assert.deepEqual(await fits(page), [], `${name}: fits its window`);
          if (hover) await emit("pill-hover", false);
        }
      } finally {
        await page.close();
      }
    });
  }
}

// The highest alpha along the four edges of a PNG, decoded in the page (no image
// library here): 0 when nothing, not even a shadow, reaches the window's border.
async function edgeAlpha(page, file) {
  const { readFile } = await import("node:fs/promises");
  const data = (await readFile(file)).toString("base64");
  return page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const { width, height } = bitmap;
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    const pixels = ctx.getImageData(0, 0, width, height).data;
    const alpha = (x, y) => pixels[(y * width + x) * 4 + 3];
    let most = 0;
    for (let x = 0; x < width; x++) most = Math.max(most, alpha(x, 0), alpha(x, height - 1));
    for (let y = 0; y < height; y++) most = Math.max(most, alpha(0, y), alpha(width - 1, y));
    return most;
  }, data);
}
