import { test } from "node:test";
import assert from "node:assert/strict";
import {
  chordText,
  createKeyTracker,
  finished,
  isModifierOnly,
  keyName,
  trackKey,
  virtualKey,
} from "../../src/main/keys.js";

const LCTRL = 162, RCTRL = 163, LALT = 164, RALT = 165, LSHIFT = 160, RSHIFT = 161, LWIN = 91, RWIN = 92;
const ESC = 27, A = 65, F13 = 124, NUM5 = 101;

const down = (vk, repeat = false) => ({ down: true, vk, repeat });
const up = (vk) => ({ down: false, vk, repeat: false });

// Runs the events through one tracker; returns each result and the tracker.
function run(events) {
  const tracker = createKeyTracker();
  const results = events.map((event) => trackKey(tracker, event));
  return { tracker, results };
}

const recordingCases = [
  {
    name: "right Ctrl alone is recorded with its side at release",
    events: [down(RCTRL), up(RCTRL)],
    progress: ["RightCtrl"],
    outcome: { kind: "chord", chord: "RightCtrl" },
    outcomeAt: 1,
  },
  {
    name: "both Ctrl keys give plain Ctrl",
    events: [down(LCTRL), down(RCTRL), up(RCTRL), up(LCTRL)],
    progress: ["LeftCtrl", "Ctrl"],
    outcome: { kind: "chord", chord: "Ctrl" },
    outcomeAt: 3,
  },
  {
    name: "left Ctrl then left Win shows LeftCtrl, then Ctrl+Win, and records Ctrl+Win",
    events: [down(LCTRL), down(LWIN), up(LWIN), up(LCTRL)],
    progress: ["LeftCtrl", "Ctrl+Win"],
    outcome: { kind: "chord", chord: "Ctrl+Win" },
    outcomeAt: 3,
  },
  {
    name: "Ctrl+A is decided at the key down of A",
    events: [down(LCTRL), down(A), up(A), up(LCTRL)],
    progress: ["LeftCtrl"],
    outcome: { kind: "chord", chord: "Ctrl+A" },
    outcomeAt: 1,
  },
  {
    name: "Escape cancels even with other keys held",
    events: [down(LCTRL), down(LSHIFT), down(ESC), up(ESC), up(LSHIFT), up(LCTRL)],
    progress: ["LeftCtrl", "Ctrl+Shift"],
    outcome: { kind: "cancelled" },
    outcomeAt: 2,
  },
  {
    name: "Escape alone cancels",
    events: [down(ESC), up(ESC)],
    progress: [],
    outcome: { kind: "cancelled" },
    outcomeAt: 0,
  },
  {
    name: "an unnamed key is unsupported at once",
    events: [down(LCTRL), down(230), up(230), up(LCTRL)],
    progress: ["LeftCtrl"],
    outcome: { kind: "unsupported", key: 230 },
    outcomeAt: 1,
  },
  {
    name: "the injected mask key and 255 are ignored",
    events: [down(LCTRL), down(232), up(232), down(255), up(255), up(LCTRL)],
    progress: ["LeftCtrl"],
    outcome: { kind: "chord", chord: "LeftCtrl" },
    outcomeAt: 5,
  },
  {
    name: "Shift with F13",
    events: [down(RSHIFT), down(F13), up(F13), up(RSHIFT)],
    progress: ["RightShift"],
    outcome: { kind: "chord", chord: "Shift+F13" },
    outcomeAt: 1,
  },
  {
    name: "number pad 5",
    events: [down(NUM5), up(NUM5)],
    progress: [],
    outcome: { kind: "chord", chord: "Num5" },
    outcomeAt: 0,
  },
  {
    name: "all four modifiers in order, sides dropped",
    events: [down(RWIN), down(LSHIFT), down(RALT), down(LCTRL), up(LCTRL), up(RALT), up(LSHIFT), up(RWIN)],
    progress: ["RightWin", "Shift+Win", "Alt+Shift+Win", "Ctrl+Alt+Shift+Win"],
    outcome: { kind: "chord", chord: "Ctrl+Alt+Shift+Win" },
    outcomeAt: 7,
  },
  {
    name: "a modifier let go early still counts once seen",
    events: [down(LALT), down(LSHIFT), up(LALT), up(LSHIFT)],
    progress: ["LeftAlt", "Alt+Shift"],
    outcome: { kind: "chord", chord: "Alt+Shift" },
    outcomeAt: 3,
  },
  {
    name: "letting go of every modifier decides before any later key",
    events: [down(LALT), up(LALT), down(LCTRL), down(A)],
    progress: ["LeftAlt"],
    outcome: { kind: "chord", chord: "LeftAlt" },
    outcomeAt: 1,
  },
];

for (const c of recordingCases) {
  test(`tracker: ${c.name}`, () => {
    const { tracker, results } = run(c.events);
    assert.deepEqual(
      results.filter((r) => r.progress !== undefined).map((r) => r.progress),
      c.progress,
    );
    const decided = results.map((r, i) => (r.outcome ? i : -1)).filter((i) => i >= 0);
    assert.deepEqual(decided, [c.outcomeAt], "exactly one outcome, at the expected event");
    assert.deepEqual(results[c.outcomeAt].outcome, c.outcome);
    assert.ok(results.slice(0, c.outcomeAt + 1).every((r) => r.swallow));
    assert.equal(tracker.decided, true);
  });
}

test("tracker: key-ups after a decision are swallowed until every key is up", () => {
  const tracker = createKeyTracker();
  trackKey(tracker, down(LCTRL));
  assert.deepEqual(trackKey(tracker, down(A)).outcome, { kind: "chord", chord: "Ctrl+A" });
  assert.equal(finished(tracker), false);
  assert.deepEqual(trackKey(tracker, down(A, true)), { swallow: true }, "repeat of a held key");
  assert.deepEqual(trackKey(tracker, up(A)), { swallow: true });
  assert.equal(finished(tracker), false);
  assert.deepEqual(trackKey(tracker, up(LCTRL)), { swallow: true });
  assert.equal(finished(tracker), true);
  assert.deepEqual(trackKey(tracker, down(66)), { swallow: false }, "a new key after the decision passes");
  assert.deepEqual(trackKey(tracker, up(66)), { swallow: false });
});

test("tracker: a repeat of a key not held (pressed before the prompt) is swallowed and not followed", () => {
  const tracker = createKeyTracker();
  assert.deepEqual(trackKey(tracker, down(A, true)), { swallow: true });
  assert.equal(tracker.held.size, 0);
  assert.deepEqual(trackKey(tracker, up(A)), { swallow: false }, "its release is not ours either");
  assert.equal(tracker.decided, false);
});

test("tracker: a repeated modifier reports no new progress", () => {
  const tracker = createKeyTracker();
  assert.equal(trackKey(tracker, down(LCTRL)).progress, "LeftCtrl");
  assert.deepEqual(trackKey(tracker, down(LCTRL, true)), { swallow: true });
  assert.deepEqual(trackKey(tracker, down(LCTRL, true)), { swallow: true });
  assert.equal(tracker.decided, false);
});

test("tracker: an ignored key alone decides nothing", () => {
  const tracker = createKeyTracker();
  for (const vk of [232, 255, 229, 17, 0]) {
    assert.deepEqual(trackKey(tracker, down(vk)), { swallow: true });
    assert.deepEqual(trackKey(tracker, up(vk)), { swallow: true });
  }
  assert.equal(tracker.decided, false);
  assert.equal(finished(tracker), false);
});

test("chordText", () => {
  const cases = [
    [[RCTRL], null, "RightCtrl"],
    [[LWIN], null, "LeftWin"],
    [[LCTRL, RCTRL], null, "Ctrl"],
    [[LCTRL], A, "Ctrl+A"],
    [[LWIN, LCTRL], null, "Ctrl+Win"],
    [[RSHIFT, LALT, LCTRL, RWIN], 32, "Ctrl+Alt+Shift+Win+Space"],
    [[], 112, "F1"],
    [[], 135, "F24"],
    [[], 48, "0"],
    [[LCTRL], 226, "Ctrl+IntlBackslash"],
    [[LCTRL], 230, "Ctrl+VKE6"],
    [[], 12, "VKC"],
    [[], null, ""],
  ];
  for (const [modifiers, main, expected] of cases) {
    assert.equal(chordText(new Set(modifiers), main), expected, `${modifiers} ${main}`);
  }
});

test("isModifierOnly", () => {
  const cases = [
    ["Ctrl+Win", true],
    ["LeftCtrl", true],
    ["RightAlt", true],
    ["Ctrl + Shift", true],
    ["Ctrl+Win+Space", false],
    ["Ctrl+Alt+D", false],
    ["Num5", false],
    ["", false],
    ["Meta", false],
    ["ctrl", false],
  ];
  for (const [text, expected] of cases) assert.equal(isModifierOnly(text), expected, text);
});

test("keyName", () => {
  const cases = [
    [65, "A"], [57, "9"], [96, "Num0"], [105, "Num9"], [124, "F13"], [27, "Escape"], [93, "Menu"],
    [223, "Oem8"], [162, null], [232, null], [230, null],
  ];
  for (const [vk, expected] of cases) assert.equal(keyName(vk), expected, String(vk));
});

test("virtualKey maps page key events", () => {
  const cases = [
    ["physical left Ctrl", { code: "ControlLeft", key: "Control", location: 1, keyCode: 17 }, 162],
    ["physical right Ctrl", { code: "ControlRight", key: "Control", location: 2, keyCode: 17 }, 163],
    ["physical right Alt", { code: "AltRight", key: "Alt", location: 2, keyCode: 18 }, 165],
    ["physical left Shift", { code: "ShiftLeft", key: "Shift", location: 1, keyCode: 16 }, 160],
    ["physical right Shift", { code: "ShiftRight", key: "Shift", location: 2, keyCode: 16 }, 161],
    ["Meta code", { code: "MetaLeft", key: "Meta", location: 1, keyCode: 91 }, 91],
    ["OS code", { code: "OSRight", key: "OS", location: 2, keyCode: 92 }, 92],
    ["code wins over key", { code: "ControlRight", key: "Control", location: 1, keyCode: 17 }, 163],
    ["AltGraph is right Alt", { code: "", key: "AltGraph", location: 2, keyCode: 18 }, 165],
    ["AltGraph without a location", { code: "", key: "AltGraph", location: 0, keyCode: 0 }, 165],
    ["Control by location right", { code: "", key: "Control", location: 2, keyCode: 17 }, 163],
    ["Control by location left", { code: "", key: "Control", location: 1, keyCode: 17 }, 162],
    ["Alt with no location is left", { code: "", key: "Alt", location: 0, keyCode: 18 }, 164],
    ["Shift right", { code: "", key: "Shift", location: 2, keyCode: 16 }, 161],
    ["Meta right", { code: "", key: "Meta", location: 2 }, 92],
    ["OS left", { code: "", key: "OS", location: 1 }, 91],
    ["letter by legacy number", { code: "KeyQ", key: "a", location: 0, keyCode: 65 }, 65],
    ["legacy number before the code", { code: "KeyA", key: "q", location: 0, keyCode: 81 }, 81],
    ["legacy plain Ctrl becomes left", { code: "", key: "Unidentified", keyCode: 17 }, 162],
    ["legacy plain Alt becomes left", { code: "", key: "Unidentified", keyCode: 18 }, 164],
    ["legacy plain Shift becomes left", { code: "", key: "Unidentified", keyCode: 16 }, 160],
    ["legacy 254", { code: "", key: "Unidentified", keyCode: 254 }, 254],
    ["legacy 230 passes through", { code: "", key: "Unidentified", keyCode: 230 }, 230],
    ["input-method key falls back to the code", { code: "KeyK", key: "Process", keyCode: 229 }, 75],
    ["input-method key without a code", { code: "", key: "Process", keyCode: 229 }, null],
    ["no legacy number: letter code", { code: "KeyZ", key: "z", keyCode: 0 }, 90],
    ["legacy 255 falls back to the code", { code: "Digit7", key: "7", keyCode: 255 }, 55],
    ["digit code", { code: "Digit0", key: "0" }, 48],
    ["number pad code", { code: "Numpad5", key: "5" }, 101],
    ["F24 code", { code: "F24", key: "F24" }, 135],
    ["NumpadEnter is Enter", { code: "NumpadEnter", key: "Enter" }, 13],
    ["ContextMenu is Menu", { code: "ContextMenu", key: "ContextMenu" }, 93],
    ["arrow", { code: "ArrowDown", key: "ArrowDown" }, 40],
    ["IntlBackslash", { code: "IntlBackslash", key: "<" }, 226],
    ["Escape code", { code: "Escape", key: "Escape" }, 27],
    ["NumpadDivide", { code: "NumpadDivide", key: "/" }, 111],
    ["unknown code", { code: "Lang1", key: "HangulMode" }, null],
    ["nothing at all", {}, null],
  ];
  for (const [name, event, expected] of cases) assert.equal(virtualKey(event), expected, name);
});

test("virtualKey and the tracker together: AltGraph counts as the right Alt", () => {
  const tracker = createKeyTracker();
  const vk = virtualKey({ code: "", key: "AltGraph", location: 0, keyCode: 0 });
  assert.equal(trackKey(tracker, down(vk)).progress, "RightAlt");
  assert.deepEqual(trackKey(tracker, up(vk)).outcome, { kind: "chord", chord: "RightAlt" });
});
