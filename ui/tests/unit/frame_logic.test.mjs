// The frame's own decisions, without a browser: node --test ui/tests/unit/
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  isPaneId,
  needsAttention,
  PANE_IDS,
  SECTIONS,
  updateBarRow,
  withDownloadProgress,
  withoutDownload,
} from "../../src/main/frame_logic.js";

test("the sidebar: eight panes in three sections, in order", () => {
  assert.deepEqual(
    SECTIONS.map((s) => [s.heading, s.panes.map((p) => `${p.id}:${p.label}:${p.icon}`)]),
    [
      [null, ["home:Home:home", "general:General:sliders", "model:Speech model:wave", "cleanup:Cleanup:sparkle"]],
      ["Words", ["dictionary:Dictionary:book", "corrections:Corrections:arrows", "snippets:Snippets:snippet"]],
      ["Quelvorant", ["about:About:info"]],
    ],
  );
  for (const id of PANE_IDS) assert.equal(isPaneId(id), true, id);
  for (const name of ["settings", "", "Home", " home", null, undefined, 3, "toString", "constructor"]) {
    assert.equal(isPaneId(name), false, String(name));
  }
});

test("attention dots: the model unless ready or loading; General for the shortcut or the microphone", () => {
  const status = (state, active, supported, blocked) => ({
    model: { id: "p", state },
    hotkey: { active, message: null },
    platform_supported: supported,
    microphone_blocked: blocked,
  });
  const cases = [
    // status, model dot, general dot
    [status("ready", true, true, false), false, false],
    [status("loading", true, true, false), false, false],
    [status("not_installed", true, true, false), true, false],
    [status("failed", true, true, false), true, false],
    [status("unsupported", true, true, false), true, false],
    [status("ready", false, true, false), false, true],
    [status("ready", false, false, false), false, false],
    [status("ready", true, true, true), false, true],
    [status("ready", false, false, true), false, true],
  ];
  for (const [s, model, general] of cases) {
    const what = JSON.stringify(s);
    assert.equal(needsAttention("model", s), model, what);
    assert.equal(needsAttention("general", s), general, what);
    for (const other of ["home", "cleanup", "dictionary", "corrections", "snippets", "about"]) {
      assert.equal(needsAttention(other, s), false, `${other} ${what}`);
    }
  }
});

test("download events patch the held status; before the first status they are dropped", () => {
  const status = { phase: "idle", downloads: { a: { done: 1, total: 10 } } };
  assert.equal(withDownloadProgress(null, { id: "a", done: 2, total: 10 }), null);
  assert.deepEqual(withDownloadProgress(status, { id: "a", done: 5, total: 10 }).downloads, { a: { done: 5, total: 10 } });
  assert.deepEqual(withDownloadProgress(status, { id: "b", done: 0, total: 7 }).downloads, {
    a: { done: 1, total: 10 },
    b: { done: 0, total: 7 },
  });
  assert.deepEqual(status.downloads, { a: { done: 1, total: 10 } }, "the held record is not changed in place");
  assert.equal(withoutDownload(null, { id: "a" }), null);
  assert.equal(withoutDownload(status, { id: "b", ok: true }), status, "an unknown id changes nothing");
  assert.deepEqual(withoutDownload(status, { id: "a", ok: true, cancelled: false, error: null }).downloads, {});
});

test("update bar: the row of every state", () => {
  const base = { current_version: "0.1.1", offer: null, last_checked: null, updated_from: null, can_install: true };
  const offer = { version: "0.2.0", notes: "Faster start." };
  const cases = [
    [null, null],
    [{ ...base, state: "idle" }, null],
    [{ ...base, state: "up_to_date" }, null],
    [{ ...base, state: "checking" }, null],
    [
      { ...base, state: "downloading", done: 250, total: 1000, offer },
      { key: "progress", tone: "accent", icon: "download", title: "Downloading Quelvorant 0.2.0…", text: "25%", progress: 0.25, action: null, dismissible: false },
    ],
    [
      { ...base, state: "downloading", done: 2_500_000, total: null, offer },
      { key: "progress", tone: "accent", icon: "download", title: "Downloading Quelvorant 0.2.0…", text: "3 MB", progress: 0, action: null, dismissible: false },
    ],
    [
      { ...base, state: "waiting", offer },
      { key: "progress", tone: "accent", icon: "download", title: "Quelvorant 0.2.0 is ready.", text: "It installs as soon as this dictation finishes.", action: null, dismissible: false },
    ],
    [
      { ...base, state: "installing", offer },
      { key: "progress", tone: "accent", icon: "download", title: "Installing Quelvorant 0.2.0.", text: "Quelvorant closes and opens again in a moment.", action: null, dismissible: false },
    ],
    [
      { ...base, state: "failed", stage: "install", message: "The installer didn't start.", offer },
      { key: "failed:0.2.0:The installer didn't start.", tone: "red", icon: "alert", title: "The update didn't install.", text: "The installer didn't start.", action: "Try again", dismissible: true },
    ],
    [
      { ...base, state: "failed", stage: "install", message: "Gone.", can_install: false },
      { key: "failed::Gone.", tone: "red", icon: "alert", title: "The update didn't install.", text: "Gone.", action: null, dismissible: true },
    ],
    ...["available", "checking"].map((state) => [
      { ...base, state, offer },
      { key: "offer:0.2.0", tone: "accent", icon: "download", title: "Quelvorant 0.2.0 is available.", text: "Faster start.", muted: true, tooltip: "Faster start.", action: "Update now", primary: true, dismissible: true },
    ]),
    [
      { ...base, state: "failed", stage: "check", message: "offline", offer: { version: "0.3.0", notes: null } },
      { key: "offer:0.3.0", tone: "accent", icon: "download", title: "Quelvorant 0.3.0 is available.", text: "", muted: true, tooltip: undefined, action: "Update now", primary: true, dismissible: true },
    ],
    [{ ...base, state: "failed", stage: "check", message: "offline" }, null],
    ...["idle", "up_to_date", "checking", "available"].map((state) => [
      { ...base, state, updated_from: "0.1.0" },
      { key: "updated", tone: "green", icon: "check", title: "Quelvorant is updated to 0.1.1.", text: "Your settings and speech models carried over.", action: null, dismissible: true },
    ]),
    [
      { ...base, state: "failed", stage: "check", message: "offline", updated_from: "0.1.0" },
      { key: "updated", tone: "green", icon: "check", title: "Quelvorant is updated to 0.1.1.", text: "Your settings and speech models carried over.", action: null, dismissible: true },
    ],
  ];
  for (const [update, row] of cases) assert.deepEqual(updateBarRow(update), row, JSON.stringify(update));
});
