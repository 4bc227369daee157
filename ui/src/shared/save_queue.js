// The settings the page shows and the one-at-a-time queue that saves them. Pure:
// the save call and the screen are handed in, so Node's test runner drives it.
import { errorText } from "./format.js";

// Every key of the settings record: the program takes a missing key's default, and
// a default launch at login is on, so a record without all of them is never sent.
export const SETTINGS_KEYS = [
  "shortcut",
  "shortcut_mode",
  "microphone",
  "model",
  "language",
  "cleanup_mode",
  "emoji_policy",
  "sound_set",
  "sound_volume",
  "launch_at_login",
  "onboarding_complete",
  "press_enter_command",
  "scratch_command",
];

export function missingSettingsKeys(record) {
  return SETTINGS_KEYS.filter((key) => record === null || typeof record !== "object" || !(key in record));
}

// save(record) → Promise of {settings, warning}; the store calls each listener
// with the record to show whenever it changes.
export function createSettingsStore(save) {
  let shown = null;
  let changes = 0;
  let queue = Promise.resolve();
  // Which change last wrote each key, so a failed save undoes only what it alone
  // still holds on screen.
  const writer = new Map();
  const listeners = new Set();

  function show(record) {
    shown = record;
    for (const listener of [...listeners]) listener(record);
  }

  async function send(record) {
    const missing = missingSettingsKeys(record);
    if (missing.length) throw `Couldn't save settings: the page has no value for ${missing.join(", ")}`;
    return save(record);
  }

  return {
    get: () => shown,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // The program's own record (the first load, a "settings" event): no change of ours.
    replace(record) {
      show(record);
    },
    fill(record) {
      if (shown === null) show(record);
    },
    update(patch) {
      if (shown === null) return Promise.resolve(null);
      const before = shown;
      const change = ++changes;
      for (const key of Object.keys(patch)) writer.set(key, change);
      show({ ...shown, ...patch });

      const turn = async () => {
        const began = changes;
        try {
          const reply = await send(shown);
          if (changes === began && reply && reply.settings) show(reply.settings);
          return reply?.warning ?? null;
        } catch (e) {
          const undo = {};
          for (const key of Object.keys(patch)) {
            if (writer.get(key) !== change) continue;
            undo[key] = before[key];
            writer.delete(key);
          }
          if (Object.keys(undo).length) show({ ...shown, ...undo });
          return errorText(e);
        }
      };
      // turn never rejects, so one failure leaves the queue running.
      const result = queue.then(turn);
      queue = result;
      return result;
    },
  };
}
