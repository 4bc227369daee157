import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText, pageApi } from "../../shared/index.js";
import { Badge, Button, Group, Icon, PaneTitle, Switch } from "../blocks.jsx";
import {
  addCorrection,
  addSnippet,
  addTerm,
  changeAt,
  editCorrection,
  editSnippet,
  filled,
  indexOfId,
  removeAt,
} from "./model_logic.js";
import { createListSaves } from "./list_saves.js";
import "./models.css";

// The most rows the program saves in a list, and what it says when a list is full.
const LONGEST_LIST = 10000;
const FULL = {
  dictionary: "The dictionary is full: it holds at most 10,000 terms. Remove one to add another.",
  corrections: "The corrections list is full: it holds at most 10,000 corrections. Remove one to add another.",
  snippets: "The snippets list is full: it holds at most 10,000 snippets. Remove one to add another.",
};

// The saves of each list (by its save command), for the page's life: a pane left
// while its save runs does not stop it, and the pane shown again loads its list
// only once that save is done, so it never shows, and sends back, a list older
// than the last change the page sent. The error of the list's last save stays
// there too: a save that fails after its pane was left is shown when the pane is
// opened again, until a save of that list succeeds.
//
// A list changed and not yet known to be stored outlives its page: the program loads
// the page again when the page's process ends, and nothing then hears how the old
// page's saves ended. The session's storage (gone with the web view) keeps the
// newest such change, and the new page sends it again before it loads that list;
// only while it is the newest thing the user saw of that list, though.
function sessionStore() {
  try {
    return window.sessionStorage ?? null;
  } catch {
    return null;
  }
}

const listSaves = createListSaves(
  sessionStore(),
  new Map([
    [pageApi.saveDictionary, { key: "quelvorant.unsaved.dictionary", name: "dictionary" }],
    [pageApi.saveCorrections, { key: "quelvorant.unsaved.corrections", name: "corrections list" }],
    [pageApi.saveSnippets, { key: "quelvorant.unsaved.snippets", name: "snippets list" }],
  ]),
);
listSaves.resendKept();

// One list pane's store: the list (null until loaded) and the error of the last load
// or save. Every change is shown at once and sent whole; the saves of one list go
// one after another, so the file always ends with the newest list.
function useWordList(load, save, fullText) {
  const [list, setList] = useState(null);
  const [error, setError] = useState(() => listSaves.of(save).error);
  const current = useRef(null);

  useEffect(() => {
    const saves = listSaves.of(save);
    saves.shown.add(setError);
    // A save may have ended between the first render and now.
    setError(saves.error);
    return () => {
      saves.shown.delete(setError);
    };
  }, [save]);

  useEffect(() => {
    let shown = true;
    let mark = null;
    listSaves
      .of(save)
      .done.then(() => {
        mark = listSaves.loading(save);
        return load();
      })
      .then(
        (loaded) => {
          if (!shown) return;
          listSaves.showingFile(save, mark);
          current.current = loaded;
          setList(loaded);
        },
        (e) => shown && setError(errorText(e)),
      );
    return () => {
      shown = false;
    };
  }, [load, save]);

  const commit = (next) => {
    if (!next) return false;
    current.current = next;
    setList(next);
    listSaves.queue(save, next);
    return true;
  };
  // Handlers read the list through this so a blur followed at once by a click builds
  // on the first change.
  const latest = () => current.current;
  // A row's handlers name it by its id and find it in the latest list when they
  // run: its position may have changed since the row was drawn.
  const at = (id) => indexOfId(current.current, id);
  // A full list takes no new row: the save would be refused, so the row is never
  // shown and the typed text stays for after a removal.
  const refuseAdd = () => {
    if (current.current.length < LONGEST_LIST) return false;
    setError(fullText);
    return true;
  };
  return { list, error, commit, latest, at, refuseAdd };
}

// A text box that keeps its own draft and hands it over when it loses the focus, or
// on Enter in a one-line box, which keeps the focus there; when nothing was saved it
// shows the stored text again.
function BlurText({ value, onCommit, multiline, label }) {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  const hand = () => {
    if (!onCommit(draft)) setDraft(value);
  };
  const props = {
    "aria-label": label,
    placeholder: label,
    value: draft,
    onChange: (e) => setDraft(e.target.value),
    onBlur: hand,
  };
  if (multiline) return <textarea rows={2} {...props} />;
  return <input type="text" {...props} onKeyDown={onEnter(hand)} />;
}

// Removes the row with that id from the store's list. The focus, on that row's Remove,
// goes to the Remove of the row that takes its place, else of the row above, else to
// the list's first adding field.
function useRemoveRow(store) {
  const pending = useRef(null);
  useEffect(() => {
    const removed = pending.current;
    if (!removed) return;
    pending.current = null;
    const rows = removed.list.querySelectorAll(":scope > .list-row");
    const row = rows[removed.index] ?? rows[removed.index - 1];
    (row?.querySelector(".remove") ?? removed.list.querySelector(".list-add input, .list-add textarea"))?.focus();
  }, [store.list]);
  return (e, id) => {
    const list = e.currentTarget.closest(".group-body");
    const index = store.at(id);
    if (store.commit(removeAt(store.latest(), index))) pending.current = { list, index };
  };
}

function RemoveButton({ label, onClick }) {
  return (
    <button type="button" className="icon-button remove" aria-label={label} title={label} onClick={onClick}>
      <Icon name="trash" size={18} />
    </button>
  );
}

// Title, the list's card with its rows or the empty text, the adding row, and the
// error of the last load or save under the card (else `foot`).
function ListPane({ title, sub, store, empty, foot, adder, children }) {
  const { list, error } = store;
  // An added row is drawn above the adding row and pushes it down, past the window's
  // edge when the list was scrolled to it: the box that kept the focus comes back
  // into view once the row is drawn.
  useLayoutEffect(() => {
    document.activeElement?.closest(".list-add")?.scrollIntoView({ block: "nearest" });
  }, [list]);
  let body = null;
  if (list !== null) body = list.length === 0 ? <div className="list-empty">{empty}</div> : children;
  return (
    <>
      <PaneTitle title={title} sub={sub} />
      <Group
        foot={
          error ? (
            <span className="list-error" role="alert">
              {error}
            </span>
          ) : (
            foot
          )
        }
      >
        {body}
        {adder}
      </Group>
    </>
  );
}

// The two boxes of a new record; `build` makes the new list, and both are cleared.
function useNewPair(store, build) {
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const canAdd = store.list !== null && filled(first) && filled(second);
  const add = () => {
    if (!canAdd || store.refuseAdd()) return false;
    store.commit(build(store.latest(), first, second));
    setFirst("");
    setSecond("");
    return true;
  };
  return { first, setFirst, second, setSecond, canAdd, add };
}

// Add pressed clears the boxes, which disables it under the focus: the focus goes
// back to the first box, ready for the next record.
function addFromButton(add) {
  return (e) => {
    const box = e.currentTarget.closest(".list-add")?.querySelector("input, textarea");
    if (add()) box?.focus();
  };
}

function onEnter(action) {
  return (e) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      action();
    }
  };
}

export function DictionaryPane() {
  const store = useWordList(pageApi.dictionary, pageApi.saveDictionary, FULL.dictionary);
  const { list, commit, latest, at } = store;
  const removeRow = useRemoveRow(store);
  const [text, setText] = useState("");
  const canAdd = list !== null && filled(text);
  const add = () => {
    if (!canAdd || store.refuseAdd()) return false;
    commit(addTerm(latest(), text));
    setText("");
    return true;
  };

  return (
    <ListPane
      title="Dictionary"
      sub="Names, products and jargon, spelled your way. The cleanup keeps them intact, and Whisper also hears them as hints. It never leaves this PC."
      store={store}
      empty="No terms yet. Add a name you dictate often, like Quelvorant."
      foot={list && (list.length === 1 ? "1 term" : `${list.length} terms`)}
      adder={
        <div className="list-add">
          <input
            type="text"
            aria-label="Add a term"
            placeholder="Add a term"
            value={text}
            disabled={list === null}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={onEnter(add)}
          />
          <Button kind="primary" disabled={!canAdd} onClick={addFromButton(add)}>
            Add
          </Button>
        </div>
      }
    >
      {list?.map((entry) => (
        <div className="list-row" key={entry.id}>
          <span className="term selectable">{entry.term}</span>
          {entry.source === "learned" && <Badge tone="blue">learned</Badge>}
          <span className="list-row-end">
            <Switch
              on={entry.isEnabled}
              label={`Use ${entry.term}`}
              onChange={(on) => commit(changeAt(latest(), at(entry.id), { isEnabled: on }))}
            />
            <RemoveButton label={`Remove ${entry.term}`} onClick={(e) => removeRow(e, entry.id)} />
          </span>
        </div>
      ))}
    </ListPane>
  );
}

export function CorrectionsPane() {
  const store = useWordList(pageApi.corrections, pageApi.saveCorrections, FULL.corrections);
  const { list, commit, latest, at } = store;
  const draft = useNewPair(store, addCorrection);
  const removeRow = useRemoveRow(store);

  return (
    <ListPane
      title="Corrections"
      sub="When the speech model keeps hearing a word wrong, fix it for good: whatever it hears on the left, Quelvorant writes on the right."
      store={store}
      empty="No corrections yet. Example: “kel vorant” → “Quelvorant”."
      adder={
        <div className="list-add pair">
          <input
            type="text"
            aria-label="Heard"
            placeholder="Heard"
            value={draft.first}
            disabled={list === null}
            onChange={(e) => draft.setFirst(e.target.value)}
          />
          <Icon name="arrow-right" size={18} />
          <input
            type="text"
            aria-label="Written"
            placeholder="Written"
            value={draft.second}
            disabled={list === null}
            onChange={(e) => draft.setSecond(e.target.value)}
            onKeyDown={onEnter(draft.add)}
          />
          <Button kind="primary" disabled={!draft.canAdd} onClick={addFromButton(draft.add)}>
            Add
          </Button>
        </div>
      }
    >
      {list?.map((c) => (
        <div className="list-row pair" key={c.id}>
          <BlurText
            label="Heard"
            value={c.heard}
            onCommit={(t) => commit(editCorrection(latest(), at(c.id), "heard", t))}
          />
          <Icon name="arrow-right" size={18} />
          <BlurText
            label="Written"
            value={c.written}
            onCommit={(t) => commit(editCorrection(latest(), at(c.id), "written", t))}
          />
          <RemoveButton label="Remove correction" onClick={(e) => removeRow(e, c.id)} />
        </div>
      ))}
    </ListPane>
  );
}

export function SnippetsPane() {
  const store = useWordList(pageApi.snippets, pageApi.saveSnippets, FULL.snippets);
  const { list, commit, latest, at } = store;
  const draft = useNewPair(store, addSnippet);
  const removeRow = useRemoveRow(store);

  return (
    <ListPane
      title="Snippets"
      sub="Say a trigger phrase, get a block of text — an address, a sign-off, a link."
      store={store}
      empty="No snippets yet. Example: “my address” → your full address."
      adder={
        <div className="list-add snippet">
          <input
            type="text"
            aria-label="Trigger phrase"
            placeholder="Trigger phrase"
            value={draft.first}
            disabled={list === null}
            onChange={(e) => draft.setFirst(e.target.value)}
          />
          <textarea
            rows={2}
            aria-label="What it expands to"
            placeholder="What it expands to"
            value={draft.second}
            disabled={list === null}
            onChange={(e) => draft.setSecond(e.target.value)}
          />
          <Button kind="primary" disabled={!draft.canAdd} onClick={addFromButton(draft.add)}>
            Add
          </Button>
        </div>
      }
    >
      {list?.map((s) => (
        <div className="list-row snippet" key={s.id}>
          <BlurText
            label="Trigger"
            value={s.trigger}
            onCommit={(t) => commit(editSnippet(latest(), at(s.id), "trigger", t))}
          />
          <BlurText
            multiline
            label="Expansion"
            value={s.expansion}
            onCommit={(t) => commit(editSnippet(latest(), at(s.id), "expansion", t))}
          />
          <span className="list-row-end">
            <Switch
              on={s.isEnabled}
              label={`Use ${s.trigger}`}
              onChange={(on) => commit(changeAt(latest(), at(s.id), { isEnabled: on }))}
            />
            <RemoveButton label="Remove snippet" onClick={(e) => removeRow(e, s.id)} />
          </span>
        </div>
      ))}
    </ListPane>
  );
}
