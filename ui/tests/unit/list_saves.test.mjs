// The word lists' saves and the change each keeps for a reloaded page, without a
// browser: node --test ui/tests/unit/
import assert from "node:assert/strict";
import { test } from "node:test";
import { createListSaves } from "../../src/main/panes/list_saves.js";

const KEY = "quelvorant.unsaved.dictionary";
const UNREADABLE =
  "Your last change to the dictionary couldn't be restored after the window reloaded. The list shows what is stored.";
const REFUSED = "invalid args `entries` for command `save_dictionary`: missing field `term` at line 1 column 3";
const DISK = "Couldn't save C:\\data\\dictionary.json: There is not enough space on the disk. (os error 112)";

// The session's storage; `refuse(n)` makes the n-th write (from 1) throw, as a full one does.
function fakeStorage(refuse = () => false) {
  const items = new Map();
  let writes = 0;
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem(k, v) {
      if (refuse(++writes)) throw new DOMException("full", "QuotaExceededError");
      items.set(k, String(v));
    },
    removeItem: (k) => void items.delete(k),
  };
}

// One page: its dictionary saves, answered by the test one by one.
function page(storage) {
  const calls = [];
  const save = (list) => new Promise((resolve, reject) => calls.push({ list, resolve, reject }));
  const saves = createListSaves(storage, new Map([[save, { key: KEY, name: "dictionary" }]]));
  const errors = [];
  saves.of(save).shown.add((e) => errors.push(e));
  return { saves, save, calls, errors };
}
const settle = () => new Promise((resolve) => setImmediate(resolve));
const kept = (storage) => (storage.items.has(KEY) ? JSON.parse(storage.items.get(KEY)) : null);
const A = [{ term: "A" }];
const B = [{ term: "B" }];

// What the next page sends again, after what the first page sent, heard and showed:
// the kept change only while it is the newest change and nothing newer was shown.
const SHOWN = [
  { name: "a save still running when the page goes", answers: [], show: null, resent: [A] },
  { name: "a failed save, nothing shown since", answers: [DISK], show: null, resent: [A] },
  { name: "a failed save, then the pane shows the file", answers: [DISK], show: "after", resent: [] },
  { name: "a pane that loaded while a newer change came", answers: [DISK], show: "during", resent: [B] },
  { name: "an older save stored, the newer one running", answers: [null], show: "during", resent: [B] },
  { name: "the newest change stored", answers: [null, null], show: "during", resent: [] },
];
test("a loaded page sends a kept change again only while nothing newer was shown", async () => {
  for (const c of SHOWN) {
    const storage = fakeStorage();
    const first = page(storage);
    first.saves.queue(first.save, A);
    const mark = first.saves.loading(first.save);
    if (c.show === "during") first.saves.queue(first.save, B);
    for (const [n, answer] of c.answers.entries()) {
      await settle();
      if (answer === null) first.calls[n].resolve(null);
      else first.calls[n].reject(answer);
    }
    await settle();
    assert.equal(first.errors.at(-1) ?? null, c.answers.at(-1) ?? null, `the error shown: ${c.name}`);
    if (c.show) first.saves.showingFile(first.save, c.show === "after" ? first.saves.loading(first.save) : mark);
    const next = page(storage);
    next.saves.resendKept();
    await settle();
    assert.deepEqual(
      next.calls.map((call) => call.list),
      c.resent,
      c.name,
    );
  }
});

test("a change too big to keep drops the older kept one, which would undo it", async () => {
  const storage = fakeStorage((n) => n === 2);
  const first = page(storage);
  first.saves.queue(first.save, A);
  assert.deepEqual(kept(storage), A);
  first.saves.queue(first.save, B);
  assert.equal(kept(storage), null);
  const next = page(storage);
  next.saves.resendKept();
  await settle();
  assert.deepEqual(next.calls, []);
});

// A kept value the program cannot take: dropped, with a plain message, and gone at
// the next load. A disk failure is not the value's fault: it stays kept.
const KEPT = [
  { name: "records the program refuses", text: '[{"nonsense":true}]', reply: REFUSED, error: UNREADABLE, stays: false },
  { name: "text that is not JSON", text: "[{", reply: null, error: UNREADABLE, stays: false },
  { name: "JSON that is not a list", text: '{"term":"A"}', reply: null, error: UNREADABLE, stays: false },
  { name: "a list the disk cannot take", text: JSON.stringify(A), reply: DISK, error: DISK, stays: true },
];
test("a kept value the program cannot take is dropped with a plain message", async () => {
  for (const c of KEPT) {
    const storage = fakeStorage();
    storage.items.set(KEY, c.text);
    const loaded = page(storage);
    loaded.saves.resendKept();
    await settle();
    assert.equal(loaded.calls.length, c.reply === null ? 0 : 1);
    loaded.calls[0]?.reject(c.reply);
    await settle();
    assert.equal(loaded.saves.of(loaded.save).error, c.error, c.name);
    assert.equal(storage.items.has(KEY), c.stays, `still kept: ${c.name}`);

    const again = page(storage);
    again.saves.resendKept();
    await settle();
    assert.equal(again.calls.length, c.stays ? 1 : 0, `sent again at the next load: ${c.name}`);
    assert.equal(again.saves.of(again.save).error, null, c.name);
  }
});
