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

// A model and the language it dictates go together: the newer record's pair is
// taken whole, never one of them alone.
const KEY_GROUPS = [
  ["model", "language"],
  ...SETTINGS_KEYS.filter((key) => key !== "model" && key !== "language").map((key) => [key]),
];

// The newer of the program's two records after a save: the reply holds what the
// save stored, `heard` a record the program sent while the save ran (a "settings"
// event). Which came last is not known, so each key keeps the reply's value unless
// the reply left it as in `base` and `heard` changed it: that was another writer.
function newerRecord(base, reply, heard) {
  const record = { ...reply };
  for (const group of KEY_GROUPS) {
    const replyKept = group.every((key) => reply[key] === base[key]);
    const heardChanged = group.some((key) => heard[key] !== base[key]);
    if (replyKept && heardChanged) for (const key of group) record[key] = heard[key];
  }
  return record;
}

// save(record, base) → Promise of {settings, warning}: `base` is the program's
// record that `record` was edited from, so the program takes only what differs.
// The store calls each listener with the record to show whenever it changes.
export function createSettingsStore(save) {
  let shown = null;
  // The program's record as last heard (the first load, a "settings" event, a
  // reply, a command's record), and the user's changes not yet stored over it:
  // key → {value, change}. What is shown is the one with the other on top.
  let stored = null;
  const edits = new Map();
  let changes = 0;
  let queue = Promise.resolve();
  const listeners = new Set();

  function show(record) {
    shown = record;
    for (const listener of [...listeners]) listener(record);
  }

  function showEdited() {
    const record = { ...stored };
    for (const [key, edit] of edits) record[key] = edit.value;
    show(record);
  }

  function replace(record) {
    stored = record;
    showEdited();
  }

  async function send(record, base) {
    const missing = missingSettingsKeys(record);
    if (missing.length) throw `Couldn't save settings: the page has no value for ${missing.join(", ")}`;
    return save(record, base);
  }

  return {
    get: () => shown,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // The program's own record (a "settings" event, a command's reply): changes
    // of the user's still waiting to be stored stay on top of it and are sent.
    replace,
    fill(record) {
      if (shown === null) replace(record);
    },
    update(patch) {
      if (shown === null) return Promise.resolve(null);
      const change = ++changes;
      for (const [key, value] of Object.entries(patch)) edits.set(key, { value, change });
      showEdited();

      const turn = async () => {
        const base = stored;
        const carried = new Map(edits);
        try {
          const reply = await send(shown, base);
          if (reply && reply.settings) {
            stored = stored === base ? reply.settings : newerRecord(base, reply.settings, stored);
            // Stored now, unless a newer change of the same key came meanwhile.
            for (const [key, edit] of carried) if (edits.get(key) === edit) edits.delete(key);
            showEdited();
          }
          return reply?.warning ?? null;
        } catch (e) {
          // Undo only what this change alone still holds on screen.
          let undone = false;
          for (const key of Object.keys(patch)) {
            if (edits.get(key)?.change !== change) continue;
            edits.delete(key);
            undone = true;
          }
          if (undone) showEdited();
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
