// The saves of the three word lists, for the page's life, and the copy of each
// list's newest change that the session's storage keeps until that change is known
// to be stored. Plain JavaScript over an injected storage (sessionStorage, or null
// when the web view refuses it), so the rules run in Node's tests too.
import { errorText } from "../../shared/format.js";

// How the program refuses a call whose argument it cannot read.
const REFUSED_ARGUMENT = /^invalid args `/;

// `lists`: Map of save command → {key: the storage key, name: "dictionary", …}.
export function createListSaves(storage, lists) {
  const bySave = new Map();

  // done: the end of the list's queued saves; error: the last save's error, shown
  // by the pane until a save of that list succeeds; shown: the panes' error setters;
  // newest: the newest list queued, null once a pane shows the file again; changes:
  // how many changes were queued, so a load knows whether one came while it ran.
  function of(save) {
    let saves = bySave.get(save);
    if (!saves) {
      saves = { done: Promise.resolve(), error: null, shown: new Set(), newest: null, changes: 0 };
      bySave.set(save, saves);
    }
    return saves;
  }

  function setError(save, error) {
    const saves = of(save);
    saves.error = error;
    for (const show of saves.shown) show(error);
  }

  function keep(save, list) {
    try {
      storage?.setItem(lists.get(save).key, JSON.stringify(list));
      return true;
    } catch {
      return false;
    }
  }

  function drop(save) {
    try {
      storage?.removeItem(lists.get(save).key);
    } catch {
      // storage that refuses a removal refuses reading too
    }
  }

  function unreadable(save) {
    return `Your last change to the ${lists.get(save).name} couldn't be restored after the window reloaded. The list shows what is stored.`;
  }

  // Queues a save of the whole list behind that list's earlier saves. A change too
  // big to keep drops the older kept copy: sent again later, it would undo this one.
  function queue(save, list, { restored = false } = {}) {
    const saves = of(save);
    saves.newest = list;
    saves.changes += 1;
    if (!keep(save, list)) drop(save);
    saves.done = saves.done.then(() =>
      save(list).then(
        () => {
          if (saves.newest === list) drop(save);
          setError(save, null);
        },
        (e) => {
          const text = errorText(e);
          // A kept copy the program cannot read would come back at every load.
          if (restored && REFUSED_ARGUMENT.test(text)) {
            if (saves.newest === list) drop(save);
            setError(save, unreadable(save));
          } else {
            setError(save, text);
          }
        },
      ),
    );
  }

  // A pane about to load the list: the mark for `showingFile`.
  function loading(save) {
    return of(save).changes;
  }

  // The pane shows the file again (after a failed save, it may differ from the kept
  // change, and a hand edit may be in it): what the user sees now is the newest
  // state, so the kept change is no longer sent again, unless a change came since.
  function showingFile(save, mark) {
    const saves = of(save);
    if (saves.changes !== mark) return;
    saves.newest = null;
    drop(save);
  }

  // A loaded page sends each kept change again before its pane loads that list: the
  // old page's saves may have ended unheard. The program runs the calls of one list
  // in the order they came, so the old page's saves end first.
  function resendKept() {
    for (const [save, { key }] of lists) {
      let text;
      try {
        text = storage?.getItem(key) ?? null;
      } catch {
        text = null;
      }
      if (text === null) continue;
      let list;
      try {
        list = JSON.parse(text);
      } catch {
        list = undefined;
      }
      if (Array.isArray(list)) {
        queue(save, list, { restored: true });
      } else {
        drop(save);
        of(save).error = unreadable(save);
      }
    }
  }

  return { of, queue, loading, showingFile, resendKept };
}
