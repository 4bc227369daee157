// The settings store's save queue, without a browser: node --test ui/tests/unit/
import assert from "node:assert/strict";
import { test } from "node:test";
import { createSettingsStore, missingSettingsKeys, SETTINGS_KEYS } from "../../src/shared/save_queue.js";

const BASE = {
  shortcut: "Ctrl+Win",
  shortcut_mode: "hold",
  microphone: null,
  model: "parakeet-tdt-0.6b-v3",
  language: "auto",
  cleanup_mode: "basic",
  emoji_policy: "never",
  sound_set: "click",
  sound_volume: 0.5,
  launch_at_login: false,
  onboarding_complete: true,
  press_enter_command: false,
  scratch_command: false,
};

// A save whose calls the test answers one by one.
function harness(initial = BASE) {
  const calls = [];
  const save = (record, base) =>
    new Promise((resolve, reject) =>
      calls.push({ record: structuredClone(record), base: structuredClone(base), resolve, reject }),
    );
  const store = createSettingsStore(save);
  const shown = [];
  store.subscribe((record) => shown.push(record));
  if (initial) store.replace(initial);
  return { store, calls, shown };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));
const stored = (record, warning = null) => ({ settings: { ...record }, warning });

test("the settings keys are the record's thirteen, in order", () => {
  assert.deepEqual(SETTINGS_KEYS, Object.keys(BASE));
  assert.deepEqual(missingSettingsKeys(BASE), []);
  const { launch_at_login, ...short } = BASE;
  assert.deepEqual(missingSettingsKeys(short), ["launch_at_login"]);
  assert.deepEqual(missingSettingsKeys(null), SETTINGS_KEYS);
});

test("three quick changes: shown at once, three saves one after another, each with the newest whole record", async () => {
  const { store, calls } = harness();
  const results = [
    store.update({ sound_volume: 0.8 }),
    store.update({ language: "de" }),
    store.update({ press_enter_command: true }),
  ];
  const newest = { ...BASE, sound_volume: 0.8, language: "de", press_enter_command: true };
  assert.deepEqual(store.get(), newest);
  await settle();
  assert.equal(calls.length, 1, "saves never overlap");
  assert.deepEqual(calls[0].record, newest);

  // A change made while the first save runs reaches the second save.
  store.update({ scratch_command: true });
  calls[0].resolve(stored(newest));
  await settle();
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1].record, { ...newest, scratch_command: true });
  calls[1].resolve(stored({ ...newest, scratch_command: true }, "Couldn't change launch at login: denied"));
  await settle();
  assert.equal(calls.length, 3);
  calls[2].resolve(stored({ ...newest, scratch_command: true }));
  await settle();
  assert.equal(calls.length, 4);
  calls[3].resolve(stored({ ...newest, scratch_command: true }));

  assert.deepEqual(await Promise.all(results), [null, "Couldn't change launch at login: denied", null]);
  for (const call of calls) assert.deepEqual(missingSettingsKeys(call.record), [], "every key in every save");
  assert.deepEqual(store.get(), { ...newest, scratch_command: true });
});

test("a reply is shown only when no change came after its save began", async () => {
  const { store, calls } = harness();
  store.update({ shortcut: "Ctrl+Alt+D" });
  await settle();
  store.update({ sound_volume: 0.3 });
  // The program canonicalises the shortcut; this reply predates the volume change.
  calls[0].resolve(stored({ ...BASE, shortcut: "Ctrl+Alt+D" }));
  await settle();
  assert.equal(store.get().sound_volume, 0.3, "the stale reply does not undo the newer change");
  calls[1].resolve(stored({ ...BASE, shortcut: "Alt+Ctrl+D", sound_volume: 0.3 }));
  await settle();
  assert.deepEqual(store.get(), { ...BASE, shortcut: "Alt+Ctrl+D", sound_volume: 0.3 }, "a current reply is shown");
});

test("a failed save with nothing newer puts the previous record back and hands over the text", async () => {
  const { store, calls } = harness();
  const result = store.update({ launch_at_login: true });
  assert.equal(store.get().launch_at_login, true);
  await settle();
  calls[0].reject("Couldn't save settings: disk full");
  assert.equal(await result, "Couldn't save settings: disk full");
  assert.deepEqual(store.get(), BASE);
});

test("a failure undoes only its own change and does not stop the queue", async () => {
  const { store, calls } = harness();
  const first = store.update({ sound_volume: 0.9 });
  await settle();
  const second = store.update({ cleanup_mode: "exact" });
  calls[0].reject(new Error("Couldn't save settings: disk full"));
  assert.equal(await first, "Couldn't save settings: disk full");
  assert.deepEqual(store.get(), { ...BASE, cleanup_mode: "exact" }, "the newer change stays on screen");
  await settle();
  assert.equal(calls.length, 2, "the next save still runs");
  assert.deepEqual(calls[1].record, { ...BASE, cleanup_mode: "exact" }, "without the failed change");
  calls[1].resolve(stored({ ...BASE, cleanup_mode: "exact" }));
  assert.equal(await second, null);
});

test("quick changes all carried by a failing save: each later change stays, the failed one goes", async () => {
  const { store, calls } = harness();
  const first = store.update({ emoji_policy: "expressive" });
  const second = store.update({ language: "fr" });
  await settle();
  calls[0].reject("Couldn't save settings: denied");
  assert.equal(await first, "Couldn't save settings: denied");
  assert.deepEqual(store.get(), { ...BASE, language: "fr" });
  await settle();
  calls[1].resolve(stored({ ...BASE, language: "fr" }));
  assert.equal(await second, null);
});

test("a failure leaves a key alone that a later change wrote again", async () => {
  const { store, calls } = harness();
  const first = store.update({ launch_at_login: true });
  await settle();
  store.update({ launch_at_login: false });
  store.update({ launch_at_login: true });
  calls[0].reject("Couldn't save settings: denied");
  await first;
  assert.equal(store.get().launch_at_login, true, "the user's last choice stays");
});

test("nothing held yet: an update does nothing and resolves with nothing", async () => {
  const { store, calls } = harness(null);
  assert.equal(await store.update({ sound_volume: 1 }), null);
  await settle();
  assert.equal(calls.length, 0);
  assert.equal(store.get(), null);
});

test("a record missing a key is never sent", async () => {
  const { launch_at_login, ...partial } = BASE;
  const { store, calls } = harness(partial);
  const result = await store.update({ sound_volume: 0.2 });
  assert.match(result, /^Couldn't save settings: .*launch_at_login/);
  assert.equal(calls.length, 0);
  assert.deepEqual(store.get(), partial);
});

test("the program's own record replaces what is shown; a first fill does not overwrite it", () => {
  const { store, shown } = harness(null);
  store.fill(BASE);
  store.fill({ ...BASE, language: "en" });
  assert.deepEqual(store.get(), BASE);
  store.replace({ ...BASE, launch_at_login: true });
  assert.equal(store.get().launch_at_login, true);
  assert.equal(shown.length, 2);
});

test("a settings event while a change waits: the change goes over the event's record, is sent and stays shown", async () => {
  const start = { ...BASE, launch_at_login: true };
  const { store, calls } = harness(start);
  store.update({ sound_volume: 0.5 });
  await settle();
  const waiting = store.update({ sound_volume: 0.7 });

  // Launch at login adopted from Windows after the first save was stored.
  const adopted = { ...start, sound_volume: 0.5, launch_at_login: false };
  store.replace(adopted);
  assert.deepEqual(store.get(), { ...adopted, sound_volume: 0.7 }, "the waiting change stays on screen");
  calls[0].resolve(stored({ ...start, sound_volume: 0.5 }));
  await settle();
  assert.deepEqual(store.get(), { ...adopted, sound_volume: 0.7 });

  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1].record, { ...adopted, sound_volume: 0.7 }, "the change is sent");
  assert.deepEqual(calls[0].base, start, "a save carries the record it was edited from");
  assert.deepEqual(calls[1].base, adopted, "the waiting change's, the event's record");
  calls[1].resolve(stored({ ...adopted, sound_volume: 0.7 }));
  assert.equal(await waiting, null);
  assert.deepEqual(store.get(), { ...adopted, sound_volume: 0.7 });
});

test("a reply that predates an event heard during its save does not bring back what the event changed", async () => {
  const cases = [
    { name: "launch at login adopted", event: { launch_at_login: true } },
    { name: "a model chosen, with its language", event: { model: "whisper_large_v3_turbo", language: "ja" } },
  ];
  for (const c of cases) {
    const { store, calls } = harness();
    store.update({ sound_volume: 0.9 });
    await settle();
    // The other writer came after the save was stored, but its event arrives first.
    const newer = { ...BASE, sound_volume: 0.9, ...c.event };
    store.replace(newer);
    calls[0].resolve(stored({ ...BASE, sound_volume: 0.9 }));
    await settle();
    assert.deepEqual(store.get(), newer, c.name);
  }
});
