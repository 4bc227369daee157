// The pill's numbers without a browser: capsule widths, layer changes, the two bar
// animations and the frame gate.
import { test } from "node:test";
import assert from "node:assert/strict";
import { capsuleWidth, capsuleLabel } from "../../src/pill/geometry.js";
import { changeLayers, initialLayers, layerKey, settleLayers } from "../../src/pill/layers.js";
import { FrameGate, meterTargets, stepMeter, waveBars, waveRunning } from "../../src/pill/bars.js";

test("capsule width by state", () => {
  const cases = [
    [{ kind: "recording", can_finish: true }, 80],
    [{ kind: "processing" }, 65],
    [{ kind: "error", message: "x".repeat(10) }, 184],
    [{ kind: "info", message: "x".repeat(60) }, 400],
    [{ kind: "info", message: "x".repeat(19) }, 6.6 * 19 + 64],
    [{ kind: "error", message: "x".repeat(51) }, 400],
    [{ kind: "error", message: "" }, 184],
    // Code points, not UTF-16 units: 30 emoji are 30 characters.
    [{ kind: "info", message: "🎤".repeat(30) }, 6.6 * 30 + 64],
    [{ kind: "hidden" }, 0],
  ];
  for (const [state, width] of cases) {
    assert.ok(Math.abs(capsuleWidth(state) - width) < 1e-9, `${JSON.stringify(state)} → ${capsuleWidth(state)}`);
  }
});

test("capsule label by state", () => {
  assert.equal(capsuleLabel({ kind: "recording", can_finish: false }), "Recording");
  assert.equal(capsuleLabel({ kind: "processing" }), "Transcribing");
  assert.equal(capsuleLabel({ kind: "error", message: "Microphone blocked" }), "Microphone blocked");
  assert.equal(capsuleLabel({ kind: "hidden" }), "");
});

test("layer keys", () => {
  assert.equal(layerKey({ kind: "recording", can_finish: true }), "recording");
  assert.equal(layerKey({ kind: "processing" }), "processing");
  assert.equal(layerKey({ kind: "error", message: "No speech" }), "error:No speech");
  assert.equal(layerKey({ kind: "info", message: "No speech" }), "info:No speech");
  assert.equal(layerKey({ kind: "hidden" }), "hidden");
});

// Each case: states applied one after another (no settling between), the layers'
// keys and flags at the end as "key" (steady), "+key" (entering), "-key" (leaving).
const show = (layers) => layers.map((l) => (l.leaving ? "-" : l.entering ? "+" : "") + l.key);
const apply = (states) => states.reduce(changeLayers, initialLayers());
const error = (message) => ({ kind: "error", message });
const info = (message) => ({ kind: "info", message });
const recording = (can_finish) => ({ kind: "recording", can_finish });

test("layer changes", () => {
  const cases = [
    ["hidden to recording", [recording(true)], ["-hidden", "+recording"]],
    ["recording to processing", [recording(true), { kind: "processing" }], ["-hidden", "-recording", "+processing"]],
    ["the same notice twice does not fade", [error("No speech"), error("No speech")], ["-hidden", "+error:No speech"]],
    ["the same message as info after error fades", [error("No speech"), info("No speech")], ["-hidden", "-error:No speech", "+info:No speech"]],
    ["a new message fades", [info("a"), info("b")], ["-hidden", "-info:a", "+info:b"]],
    ["can_finish changing keeps the layer", [recording(true), recording(false)], ["-hidden", "+recording"]],
    ["coming back adds a fresh layer", [recording(true), { kind: "processing" }, recording(true)], ["-hidden", "-recording", "-processing", "+recording"]],
  ];
  for (const [name, states, expected] of cases) assert.deepEqual(show(apply(states)), expected, name);
});

test("a repeated state keeps the same layers, the newest state is kept", () => {
  const first = apply([recording(true)]);
  const later = changeLayers(first, recording(false));
  assert.deepEqual(show(later), show(first));
  assert.equal(later.at(-1).state.can_finish, false);
  const same = later.at(-1).state;
  assert.equal(changeLayers(later, same), later);
});

test("settling removes the faded layers and ends entering", () => {
  const layers = apply([recording(true), { kind: "processing" }]);
  const settled = settleLayers(layers);
  assert.deepEqual(show(settled), ["processing"]);
  assert.equal(settleLayers(settled), settled);
});

test("layer ids stay unique while layers overlap", () => {
  const layers = apply([recording(true), { kind: "processing" }, recording(true), { kind: "processing" }]);
  assert.equal(new Set(layers.map((l) => l.id)).size, layers.length);
  const later = changeLayers(settleLayers(layers), error("x"));
  assert.equal(new Set(later.map((l) => l.id)).size, later.length);
});

// The meter drawn at 30 frames per second for 20 s at one level.
function runMeter(level, seconds = 20) {
  let heights = null;
  const frames = [];
  for (let t = 0; t < seconds; t += 1 / 30) {
    heights = stepMeter(heights, t, level);
    frames.push(heights);
  }
  return frames;
}

test("meter at level 0 stays low and moves gently", () => {
  const frames = runMeter(0);
  for (let i = 0; i < 9; i++) {
    const bar = frames.map((f) => f[i]);
    assert.ok(Math.min(...bar) >= 2.35 && Math.max(...bar) <= 3.1, `bar ${i}: ${Math.min(...bar)}..${Math.max(...bar)}`);
    assert.ok(Math.max(...bar) - Math.min(...bar) > 0.3, `bar ${i} moves`);
  }
});

test("meter at level 1 keeps the middle bar high", () => {
  const middle = runMeter(1).map((f) => f[4]);
  assert.ok(Math.min(...middle) >= 8.65 && Math.max(...middle) <= 11, `${Math.min(...middle)}..${Math.max(...middle)}`);
});

test("meter heights stay between 2 and 11 for any level and have two decimals", () => {
  for (const level of [-1, 0, 0.3, 0.7, 1, 5, NaN, undefined]) {
    for (const frame of runMeter(level, 3)) {
      for (const h of frame) {
        assert.ok(h >= 2 && h <= 11, `level ${level}: ${h}`);
        assert.equal(Math.round(h * 100) / 100, h);
      }
    }
  }
});

test("meter: first frame takes the target, later frames ease by k per bar", () => {
  const t = 0.5;
  const targets = meterTargets(t, 0.6);
  const first = stepMeter(null, t, 0.6);
  assert.deepEqual(first, targets.map((x) => Math.round(x * 100) / 100));
  const start = Array(9).fill(2);
  const next = stepMeter(start, t, 0.6);
  const k = [0.5, 0.525, 0.55, 0.575, 0.6, 0.575, 0.55, 0.525, 0.5];
  next.forEach((h, i) => assert.ok(Math.abs(h - (2 + (targets[i] - 2) * k[i])) <= 0.005, `bar ${i}`));
  // Louder bars in the middle: weights 0.35 at the ends up to 1.
  assert.ok(targets[4] > targets[0] && targets[4] > targets[8]);
});

test("processing wave", () => {
  for (let t = 0; t < 3; t += 0.01) {
    const bars = waveBars(t);
    assert.equal(bars.length, 5);
    for (const { height, opacity } of bars) {
      assert.ok(height >= 2 && height <= 12, `height ${height} at ${t}`);
      assert.ok(opacity >= 0.42 - 1e-9 && opacity <= 0.94 + 1e-9, `opacity ${opacity} at ${t}`);
    }
  }
  // At t = 0 the first bar is at the bottom of its cycle: s = 0.
  const first = waveBars(0)[0];
  assert.equal(first.opacity, 0.42);
  assert.equal(first.height, 2 + 10 * 0.18);
  // Half a period later it is at the top: s = 1, the outer bar reaches 2 + 10 × 0.86.
  const top = waveBars(1.05 / 2)[0];
  assert.equal(top.opacity, 0.94);
  assert.equal(top.height, 10.6);
  // The period: the same heights 1.05 s later, and negative phases taken positive.
  assert.deepEqual(waveBars(0.3), waveBars(0.3 + 1.05));
  assert.deepEqual(waveBars(0.05)[3], waveBars(0.05 + 1.05)[3]);
});

test("the wave stops after the spinner has taken over", () => {
  const cases = [[0, true], [999, true], [1100, true], [1179, true], [1180, false], [1300, false]];
  for (const [ms, running] of cases) assert.equal(waveRunning(ms), running, `${ms} ms`);
});

test("frame gate lets a frame through at most every 29.33 ms", () => {
  const gate = new FrameGate();
  // A 60 Hz display: every other frame is drawn.
  const at60 = Array.from({ length: 60 }, (_, i) => i * (1000 / 60)).filter((t) => gate.take(t));
  assert.equal(at60.length, 30);
  // A 144 Hz display: about 34 per second at most.
  const fast = new FrameGate();
  const at144 = Array.from({ length: 144 }, (_, i) => i * (1000 / 144)).filter((t) => fast.take(t));
  assert.ok(at144.length <= 35 && at144.length >= 28, `${at144.length}`);
  for (let i = 1; i < at144.length; i++) assert.ok(at144[i] - at144[i - 1] >= 29.33);
  const cases = [[0, true], [10, false], [29.32, false], [29.33, true], [40, false], [58.66, true]];
  const gate2 = new FrameGate();
  for (const [t, due] of cases) assert.equal(gate2.take(t), due, `${t} ms`);
  gate2.reset();
  assert.equal(gate2.take(60), true);
});
