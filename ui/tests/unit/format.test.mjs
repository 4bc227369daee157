// The pages' text helpers, without a browser: node --test ui/tests/unit/
// relativeTime's date fallback is pinned by its explicit {locale, timeZone}
// argument, so the cases read the same on every machine and in every zone.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  errorText,
  formatBytes,
  LANGUAGES,
  languageName,
  modelBadge,
  percent,
  relativeTime,
  shortcutParts,
} from "../../src/shared/format.js";

test("errorText: a text as it is, an error's message, anything else as text", () => {
  class CommandError extends Error {}
  const cases = [
    ["Couldn't save settings: disk full", "Couldn't save settings: disk full"],
    ["", ""],
    [new Error("boom"), "boom"],
    [new CommandError("sub-class"), "sub-class"],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
    [{ code: 5 }, "[object Object]"],
  ];
  for (const [input, expected] of cases) assert.equal(errorText(input), expected, String(input));
});

test("formatBytes: decimal units, two decimals from a gigabyte", () => {
  const cases = [
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 KB"],
    [1499, "1 KB"],
    [1500, "2 KB"],
    [999_499, "999 KB"],
    [1_000_000, "1 MB"],
    [1_499_999, "1 MB"],
    [487_601_000, "488 MB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.00 GB"],
    [1_234_567_890, "1.23 GB"],
    [3_100_000_000, "3.10 GB"],
  ];
  for (const [n, expected] of cases) assert.equal(formatBytes(n), expected, String(n));
});

test("relativeTime: just now, minutes, hours, then the date in the given locale and zone", () => {
  const now = Date.UTC(2026, 11, 18, 9, 0, 0);
  const sec = 1000;
  const utcGb = { locale: "en-GB", timeZone: "UTC" };
  const cases = [
    [now, utcGb, "just now"],
    [now + 60 * sec, utcGb, "just now"], // a clock ahead of ours
    [now - 44_400, utcGb, "just now"],
    [now - 44_500, utcGb, "1 min ago"],
    [now - 89 * sec, utcGb, "1 min ago"],
    [now - 90 * sec, utcGb, "2 min ago"],
    [now - 3569 * sec, utcGb, "59 min ago"],
    [now - 3570 * sec, utcGb, "1 h ago"],
    [now - (23 * 3600 + 29 * 60) * sec, utcGb, "23 h ago"],
    [now - (23 * 3600 + 30 * 60) * sec, utcGb, "17 Dec 2026, 09:30"],
    [Date.UTC(2026, 11, 16, 22, 5), utcGb, "16 Dec 2026, 22:05"],
    [Date.UTC(2026, 11, 16, 22, 5), { locale: "en-GB", timeZone: "Asia/Tokyo" }, "17 Dec 2026, 07:05"],
    [Date.UTC(2026, 11, 16, 22, 5), { locale: "de-DE", timeZone: "UTC" }, "16.12.2026, 22:05"],
  ];
  for (const [ms, format, expected] of cases) assert.equal(relativeTime(ms, now, format), expected, `${now - ms} ms`);
});

test("percent: only while downloading with a known total, floored, at most 100", () => {
  const down = (done, total) => ({ state: "downloading", done, total });
  const cases = [
    [null, null],
    [{ state: "available" }, null],
    [{ state: "waiting", done: 5, total: 10 }, null],
    [down(5, null), null],
    [down(5, 0), null],
    [down(0, 100), 0],
    [down(1, 3), 33],
    [down(999, 1000), 99],
    [down(1000, 1000), 100],
    [down(1500, 1000), 100],
  ];
  for (const [update, expected] of cases) assert.equal(percent(update), expected, JSON.stringify(update));
});

test("languageName: the 54 codes in order, auto, and anything else as it is", () => {
  const table =
    "en English;bg Bulgarian;hr Croatian;cs Czech;da Danish;nl Dutch;et Estonian;fi Finnish;fr French;" +
    "de German;el Greek;hu Hungarian;it Italian;lv Latvian;lt Lithuanian;mt Maltese;pl Polish;pt Portuguese;" +
    "ro Romanian;sk Slovak;sl Slovenian;es Spanish;sv Swedish;ru Russian;uk Ukrainian;hi Hindi;bn Bengali;" +
    "ta Tamil;te Telugu;mr Marathi;gu Gujarati;kn Kannada;ml Malayalam;pa Punjabi;ur Urdu;ja Japanese;" +
    "zh Chinese;ko Korean;ar Arabic;he Hebrew;tr Turkish;id Indonesian;ms Malay;vi Vietnamese;th Thai;" +
    "fa Persian;tl Tagalog;no Norwegian;ca Catalan;sr Serbian;sw Swahili;af Afrikaans;cy Welsh;ne Nepali";
  const expected = table.split(";").map((pair) => pair.split(" "));
  assert.equal(expected.length, 54);
  assert.deepEqual(LANGUAGES, expected);
  for (const [code, name] of expected) assert.equal(languageName(code), name, code);
  const others = [
    ["auto", "Detect automatically"],
    ["xx", "xx"],
    ["EN", "EN"],
    ["", ""],
    ["en-US", "en-US"],
  ];
  for (const [code, name] of others) assert.equal(languageName(code), name, code);
});

test("modelBadge: text and tone of the selected model's state", () => {
  const status = (model, downloads = {}) => ({ model, downloads });
  const cases = [
    [status({ id: "p", state: "ready", backend: "CPU" }), "Ready (CPU)", "green"],
    [status({ id: "p", state: "ready", backend: "Vulkan" }), "Ready (Vulkan)", "green"],
    [status({ id: "p", state: "loading" }), "Loading…", "amber"],
    [status({ id: "p", state: "not_installed" }), "Not downloaded", "amber"],
    [status({ id: "p", state: "not_installed" }, { other: { done: 5, total: 10 } }), "Not downloaded", "amber"],
    [status({ id: "p", state: "not_installed" }, { p: { done: 1, total: 3 } }), "Downloading 33%", "amber"],
    [status({ id: "p", state: "not_installed" }, { p: { done: 2, total: 3 } }), "Downloading 67%", "amber"],
    [status({ id: "p", state: "not_installed" }, { p: { done: 0, total: 0 } }), "Downloading 0%", "amber"],
    [status({ id: "p", state: "failed", message: "bad file" }), "Couldn't load", "red"],
    [status({ id: "p", state: "unsupported", message: "no AVX" }), "Unsupported processor", "red"],
  ];
  for (const [input, text, tone] of cases) {
    assert.deepEqual(modelBadge(input), { text, tone }, JSON.stringify(input));
  }
});

test("shortcutParts: key caps split at +, sides spaced, Win shown with its logo", () => {
  const cases = [
    ["Ctrl+Win", ["Ctrl", "⊞ Win"]],
    ["Meta+K", ["⊞ Win", "K"]],
    ["LeftCtrl+RightShift+Space", ["Left Ctrl", "Right Shift", "Space"]],
    ["RightAlt", ["Right Alt"]],
    [" Ctrl + Alt + ", ["Ctrl", "Alt"]],
    ["Ctrl++D", ["Ctrl", "D"]],
    ["Left", ["Left"]],
    ["Leftover", ["Leftover"]],
    ["F5", ["F5"]],
    ["", []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(shortcutParts(text), expected, text);
});
