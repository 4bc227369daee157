// The two animations' numbers: the recording meter's nine bars and the processing
// wave's five. Times are in seconds, heights in CSS pixels.

export const FRAME_INTERVAL_MS = 29.33;

export const METER_WEIGHTS = [0.35, 0.55, 0.75, 0.9, 1, 0.9, 0.75, 0.55, 0.35];
export const METER_EASING = METER_WEIGHTS.map((_, i) => 0.6 - (0.1 * Math.abs(i - 4)) / 4);

const round2 = (x) => Math.round(x * 100) / 100;

export function meterTargets(t, level) {
  const l = Number.isFinite(level) ? Math.max(level, 0) : 0;
  return METER_WEIGHTS.map((w, i) => {
    const r = Math.min(l * w, 1);
    const a = 0.5 + 0.5 * Math.sin(6.2 * t - 0.78 * i);
    const b = 0.5 + 0.5 * Math.sin(3.1 * t + 0.5 * i);
    const o = 0.22 * a + 0.06 * b;
    return 2 + 9 * Math.min(r * (0.74 + o) + (1 - r) * (0.04 + 0.28 * o), 1);
  });
}

// One drawn frame of the meter: each bar moves part of the way to its target; with no
// heights yet (the first frame) the bars take their targets at once.
export function stepMeter(heights, t, level) {
  const targets = meterTargets(t, level);
  if (!heights) return targets.map(round2);
  return targets.map((target, i) => round2(heights[i] + (target - heights[i]) * METER_EASING[i]));
}

export const WAVE_BARS = 5;
export const WAVE_PERIOD = 1.05;
export const SPINNER_AFTER_MS = 1000;
export const WAVE_FADE_MS = 180;

// The processing wave at t seconds after its layer appeared.
export function waveBars(t) {
  const bars = [];
  for (let i = 0; i < WAVE_BARS; i++) {
    const shifted = (t - 0.11 * i) % WAVE_PERIOD;
    const p = (shifted < 0 ? shifted + WAVE_PERIOD : shifted) / WAVE_PERIOD;
    const s = (0.5 + 0.5 * Math.sin(2 * Math.PI * p - Math.PI / 2)) ** 1.9;
    const d = Math.abs(i - 2) / 2;
    bars.push({
      height: round2(2 + 10 * Math.min(0.18 + 0.1 * (1 - d) + 0.68 * s, 1)),
      opacity: Math.round((0.42 + 0.52 * s) * 1000) / 1000,
    });
  }
  return bars;
}

// The wave keeps drawing until its bars have faded out behind the spinner; the frame
// that sees this is the last one.
export function waveRunning(elapsedMs) {
  return elapsedMs < SPINNER_AFTER_MS + WAVE_FADE_MS;
}

// Lets a frame through when none was drawn yet or the last one is at least the
// interval old (animation frame times), so a fast display does not cost more work.
export class FrameGate {
  constructor(interval = FRAME_INTERVAL_MS) {
    this.interval = interval;
    this.last = null;
  }

  take(now) {
    if (this.last !== null && now - this.last < this.interval) return false;
    this.last = now;
    return true;
  }

  reset() {
    this.last = null;
  }
}
