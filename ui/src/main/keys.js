// The page's half of recording a shortcut: page key events become Windows
// virtual keys, and a tracker follows them to the same chord the native hook
// would record. Pure: no React, no DOM, so Node's test runner loads it.

export const VK_ESCAPE = 27;

// Sided modifier keys and the plain name they share.
const MODIFIERS = new Map([
  [162, { name: "Ctrl", side: "Left" }],
  [163, { name: "Ctrl", side: "Right" }],
  [164, { name: "Alt", side: "Left" }],
  [165, { name: "Alt", side: "Right" }],
  [160, { name: "Shift", side: "Left" }],
  [161, { name: "Shift", side: "Right" }],
  [91, { name: "Win", side: "Left" }],
  [92, { name: "Win", side: "Right" }],
]);
const MODIFIER_ORDER = ["Ctrl", "Alt", "Shift", "Win"];

function buildNames() {
  const names = new Map();
  for (let vk = 65; vk <= 90; vk++) names.set(vk, String.fromCharCode(vk));
  for (let vk = 48; vk <= 57; vk++) names.set(vk, String.fromCharCode(vk));
  for (let n = 1; n <= 24; n++) names.set(111 + n, `F${n}`);
  for (let d = 0; d <= 9; d++) names.set(96 + d, `Num${d}`);
  const others = [
    [32, "Space"], [13, "Enter"], [9, "Tab"], [8, "Backspace"], [46, "Delete"], [45, "Insert"],
    [36, "Home"], [35, "End"], [33, "PageUp"], [34, "PageDown"], [37, "Left"], [38, "Up"],
    [39, "Right"], [40, "Down"], [19, "Pause"], [145, "ScrollLock"], [20, "CapsLock"],
    [44, "PrintScreen"], [93, "Menu"], [27, "Escape"], [106, "NumMultiply"], [107, "NumAdd"],
    [109, "NumSubtract"], [110, "NumDecimal"], [111, "NumDivide"], [186, "Semicolon"],
    [187, "Equal"], [188, "Comma"], [189, "Minus"], [190, "Period"], [191, "Slash"],
    [192, "Backquote"], [219, "BracketLeft"], [220, "Backslash"], [221, "BracketRight"],
    [222, "Quote"], [223, "Oem8"], [226, "IntlBackslash"],
  ];
  for (const [vk, name] of others) names.set(vk, name);
  return names;
}

// Keys with a name of their own (modifiers excluded).
export const KEY_NAMES = buildNames();

function buildIgnored() {
  const ignored = new Set();
  const spans = [
    [0, 7], [10, 11], [14, 18], [21, 26], [28, 31], [58, 64], [94, 94], [136, 143], [151, 159],
    [184, 185], [193, 218], [224, 224], [229, 229], [231, 232], [255, 255],
  ];
  for (const [from, to] of spans) for (let vk = from; vk <= to; vk++) ignored.add(vk);
  return ignored;
}

// Keys that never take part in a chord: reserved numbers, the unsided modifiers,
// the input-method key and the mask key (232) the native hook injects.
export const IGNORED_KEYS = buildIgnored();

export function isSidedModifier(vk) {
  return MODIFIERS.has(vk);
}

export function isIgnoredKey(vk) {
  return IGNORED_KEYS.has(vk);
}

export function keyName(vk) {
  return KEY_NAMES.get(vk) ?? null;
}

const MODIFIER_CODES = new Map([
  ["ControlLeft", 162], ["ControlRight", 163], ["AltLeft", 164], ["AltRight", 165],
  ["ShiftLeft", 160], ["ShiftRight", 161], ["MetaLeft", 91], ["MetaRight", 92],
  ["OSLeft", 91], ["OSRight", 92],
]);

const MODIFIER_KEYS = new Map([
  ["Control", [162, 163]], ["Alt", [164, 165]], ["Shift", [160, 161]], ["Meta", [91, 92]], ["OS", [91, 92]],
]);

function buildCodes() {
  const codes = new Map();
  for (let vk = 65; vk <= 90; vk++) codes.set(`Key${String.fromCharCode(vk)}`, vk);
  for (let d = 0; d <= 9; d++) {
    codes.set(`Digit${d}`, 48 + d);
    codes.set(`Numpad${d}`, 96 + d);
  }
  for (let n = 1; n <= 24; n++) codes.set(`F${n}`, 111 + n);
  const others = [
    ["Space", 32], ["Enter", 13], ["NumpadEnter", 13], ["Tab", 9], ["Backspace", 8], ["Delete", 46],
    ["Insert", 45], ["Home", 36], ["End", 35], ["PageUp", 33], ["PageDown", 34], ["ArrowLeft", 37],
    ["ArrowUp", 38], ["ArrowRight", 39], ["ArrowDown", 40], ["Pause", 19], ["ScrollLock", 145],
    ["CapsLock", 20], ["PrintScreen", 44], ["ContextMenu", 93], ["Escape", 27],
    ["NumpadMultiply", 106], ["NumpadAdd", 107], ["NumpadSubtract", 109], ["NumpadDecimal", 110],
    ["NumpadDivide", 111], ["Semicolon", 186], ["Equal", 187], ["Comma", 188], ["Minus", 189],
    ["Period", 190], ["Slash", 191], ["Backquote", 192], ["BracketLeft", 219], ["Backslash", 220],
    ["BracketRight", 221], ["Quote", 222], ["IntlBackslash", 226],
  ];
  for (const [code, vk] of others) codes.set(code, vk);
  return codes;
}

const KEY_CODES = buildCodes();
const LEGACY_PLAIN_MODIFIERS = new Map([[17, 162], [18, 164], [16, 160]]);
const LOCATION_RIGHT = 2;
const IME_PROCESS_KEY = 229;

// The Windows virtual key of a page key event ({code, key, location, keyCode}),
// or null when the event is not a key the tracker follows.
export function virtualKey(event) {
  const code = typeof event.code === "string" ? event.code : "";
  const sided = MODIFIER_CODES.get(code);
  if (sided !== undefined) return sided;

  const right = event.location === LOCATION_RIGHT;
  if (event.key === "AltGraph") return 165;
  const pair = MODIFIER_KEYS.get(event.key);
  if (pair) return right ? pair[1] : pair[0];

  const legacy = event.keyCode;
  if (Number.isInteger(legacy) && legacy >= 1 && legacy <= 254 && legacy !== IME_PROCESS_KEY) {
    return LEGACY_PLAIN_MODIFIERS.get(legacy) ?? legacy;
  }

  return KEY_CODES.get(code) ?? null;
}

// The chord text of a set of sided modifier keys and an optional main key.
export function chordText(modifiers, mainKey = null) {
  const sides = new Map();
  for (const vk of modifiers) {
    const modifier = MODIFIERS.get(vk);
    if (!modifier) continue;
    if (!sides.has(modifier.name)) sides.set(modifier.name, new Set());
    sides.get(modifier.name).add(modifier.side);
  }
  const hasMain = mainKey !== null && mainKey !== undefined;
  const parts = [];
  for (const name of MODIFIER_ORDER) {
    const present = sides.get(name);
    if (!present) continue;
    const sided = !hasMain && sides.size === 1 && present.size === 1;
    parts.push(sided ? `${[...present][0]}${name}` : name);
  }
  if (hasMain) parts.push(keyName(mainKey) ?? `VK${mainKey.toString(16).toUpperCase()}`);
  return parts.join("+");
}

// Whether a shortcut text names modifiers only, like Ctrl+Win or RightCtrl.
export function isModifierOnly(text) {
  const parts = String(text)
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length === 0) return false;
  return parts.every((part) => MODIFIER_ORDER.includes(part.replace(/^(Left|Right)/, "")));
}

export function createKeyTracker() {
  return { held: new Set(), seen: new Set(), decided: false };
}

// Decided and every key let go: the tracker has nothing left to swallow.
export function finished(tracker) {
  return tracker.decided && tracker.held.size === 0;
}

function decide(tracker, outcome) {
  tracker.decided = true;
  return { swallow: true, outcome };
}

// Follows one key event ({down, vk, repeat}); says whether the page swallows it
// and may carry a progress text (the modifiers held so far) or the outcome.
export function trackKey(tracker, { down, vk, repeat = false }) {
  const { held, seen } = tracker;
  if (down) {
    if (!held.has(vk)) {
      if (tracker.decided) return { swallow: false };
      if (repeat) return { swallow: true };
      held.add(vk);
    }
  } else if (!held.delete(vk)) {
    return { swallow: false };
  }

  if (tracker.decided) return { swallow: true };
  if (held.has(VK_ESCAPE)) return decide(tracker, { kind: "cancelled" });

  const modifiers = [];
  let main = null;
  for (const key of [...held].sort((a, b) => a - b)) {
    if (isSidedModifier(key)) modifiers.push(key);
    else if (isIgnoredKey(key)) continue;
    else if (KEY_NAMES.has(key)) main ??= key;
    else return decide(tracker, { kind: "unsupported", key });
  }

  if (main !== null) return decide(tracker, { kind: "chord", chord: chordText(modifiers, main) });

  const before = chordText(seen);
  for (const key of modifiers) seen.add(key);
  if (modifiers.length === 0 && seen.size > 0) {
    return decide(tracker, { kind: "chord", chord: chordText(seen) });
  }
  const after = chordText(seen);
  return after !== before ? { swallow: true, progress: after } : { swallow: true };
}
