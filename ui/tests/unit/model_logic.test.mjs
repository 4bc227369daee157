import { test } from "node:test";
import assert from "node:assert/strict";
import {
  ANY_LANGUAGE_CODES,
  addCorrection,
  addSnippet,
  addTerm,
  changeAt,
  detailsLine,
  displayName,
  downloadLabel,
  editCorrection,
  editSnippet,
  indexOfId,
  languageRow,
  modelBadges,
  newEntryId,
  offerText,
  primaryDownload,
  progressText,
  progressValue,
  removeAt,
  replacementDownload,
  selectorState,
  selectsAfterDownload,
  shownModels,
  singleLanguageText,
  unavailable,
  unavailableSelection,
  withDownloadResult,
  withProgress,
} from "../../src/main/panes/model_logic.js";

const NAMES = { auto: "Detect automatically", en: "English", de: "German", fr: "French", ja: "Japanese" };
const languageName = (code) => NAMES[code] ?? code;
const formatBytes = (n) => `${n} B`;

function model(over) {
  return {
    id: "m",
    name: "Model",
    languages: ["en"],
    any_language: false,
    bytes: 1000,
    installed: false,
    selected: false,
    recommended: false,
    uses_vocabulary_prompt: false,
    download: null,
    partial_bytes: 0,
    ...over,
  };
}

test("display name drops a trailing part in parentheses and the blanks before it", () => {
  const cases = [
    ["Whisper Large v3 Turbo (multilingual)", "Whisper Large v3 Turbo"],
    ["Parakeet v3  (25 languages)", "Parakeet v3"],
    ["Parakeet Unified English", "Parakeet Unified English"],
    ["Model (a (b))", "Model"],
    ["(beta) Model", "(beta) Model"],
    ["Model (beta) v2", "Model (beta) v2"],
    ["(only)", "(only)"],
    ["Broken)", "Broken)"],
    ["", ""],
  ];
  for (const [name, shown] of cases) assert.equal(displayName(name), shown, name);
});

test("details line: languages, size, downloaded, dictionary", () => {
  const cases = [
    [model({ any_language: true, languages: [] }), "99 languages, detected automatically · 1000 B"],
    [model({ languages: ["en"], installed: true }), "English · 1000 B · Downloaded"],
    [model({ languages: ["en"], bytes: 0 }), "English"],
    [model({ languages: ["de", "fr", "en"], uses_vocabulary_prompt: true }), "3 European languages · 1000 B · Uses your dictionary"],
    [
      model({ any_language: true, languages: [], installed: true, uses_vocabulary_prompt: true }),
      "99 languages, detected automatically · 1000 B · Downloaded · Uses your dictionary",
    ],
  ];
  for (const [m, line] of cases) assert.equal(detailsLine(m, { languageName, formatBytes }), line);
});

test("compact list keeps the recommended and the selected models that can be had; the full list puts the others last", () => {
  const cases = [
    // the models (id: flags), what the compact list shows, the full list's order
    [{ a: { recommended: true }, b: {}, c: { selected: true } }, ["a", "c"], ["a", "b", "c"]],
    // A selected model with no published file is left out; so is a recommended one.
    [{ a: {}, b: { selected: true, bytes: 0 }, c: {} }, ["a", "c"], ["a", "c", "b"]],
    [{ a: { recommended: true, bytes: 0 }, b: { selected: true } }, ["b"], ["b", "a"]],
    // On disk it can be used, published or not.
    [{ a: {}, b: { selected: true, bytes: 0, installed: true } }, ["b"], ["a", "b"]],
    [{ a: { bytes: 0 } }, [], ["a"]],
  ];
  for (const [flags, shown, full] of cases) {
    const models = Object.entries(flags).map(([id, over]) => model({ id, ...over }));
    assert.deepEqual(shownModels(models, true).map((m) => m.id), shown, JSON.stringify(flags));
    assert.deepEqual(shownModels(models, false).map((m) => m.id), full, JSON.stringify(flags));
  }
});

test("the primary Download: the recommended or selected model's, in onboarding the first while it waits", () => {
  const cases = [
    // the models (id: flags), compact, offering, the models whose Download is primary
    [{ a: { recommended: true }, b: {}, c: { selected: true } }, false, false, ["a", "c"]],
    [{ a: {}, b: {} }, true, true, ["a"]],
    [{ a: { installed: true }, b: {} }, true, true, ["b"]],
    // A download under way: onboarding's Continue is primary.
    [{ a: {}, b: {} }, true, false, []],
    [{ a: { download: { done: 1, total: 2 } }, b: {} }, true, true, ["b"]],
  ];
  for (const [flags, compact, offering, primary] of cases) {
    const models = Object.entries(flags).map(([id, over]) => model({ id, ...over }));
    const isPrimary = primaryDownload(models, compact, offering);
    assert.deepEqual(models.filter(isPrimary).map((m) => m.id), primary, JSON.stringify([flags, compact, offering]));
  }
});

test("selector, badges and what a download selects", () => {
  const cases = [
    // model → selector {on, disabled, tooltip}, badges
    [{ installed: true, selected: true }, [true, false, "Use this model"], ["green In use"]],
    [{ installed: true }, [false, false, "Use this model"], []],
    // Selected but not on disk yet: chosen, not in use.
    [{ selected: true }, [true, false, "Download it first"], []],
    [{ selected: true, download: { done: 1, total: 2 } }, [true, false, "Download it first"], []],
    [{}, [false, true, "Download it first"], []],
    [{ recommended: true }, [false, true, "Download it first"], ["blue Recommended for English"]],
    [{ recommended: true, installed: true, selected: true }, [true, false, "Use this model"], ["blue Recommended for English", "green In use"]],
    // No published file: never recommended, never in use, nothing to download.
    [{ bytes: 0 }, [false, true, "Not available to download"], ["grey Not available"]],
    [{ bytes: 0, selected: true, recommended: true }, [true, false, "Not available to download"], ["grey Not available"]],
  ];
  for (const [over, [on, disabled, tooltip], badges] of cases) {
    const m = model(over);
    assert.deepEqual(selectorState(m), { on, disabled, tooltip }, JSON.stringify(over));
    assert.deepEqual(modelBadges(m).map((b) => `${b.tone} ${b.text}`), badges, JSON.stringify(over));
  }
  assert.equal(unavailable(model({ bytes: 0, installed: true })), false);
  assert.equal(selectsAfterDownload(model({ selected: false }), true), true);
  assert.equal(selectsAfterDownload(model({ selected: true }), false), true);
  assert.equal(selectsAfterDownload(model({ selected: false }), false), false);
});

test("onboarding's words for the models it offers", () => {
  const cases = [
    [[model({ name: "Parakeet v3 (25 European languages)", languages: ["de", "en", "fr"] })], "Parakeet v3 understands 3 European languages, English among them."],
    [[model({ name: "Two", languages: ["de", "fr"] })], "Two understands 2 European languages."],
    [[model({ name: "Solo", languages: ["en"] })], "Solo understands English."],
    [
      [model({ name: "A", languages: ["de"] }), model({ name: "W (99)", any_language: true, languages: [] })],
      "A understands German. W understands 99 languages, detected automatically.",
    ],
    [[], ""],
  ];
  for (const [models, text] of cases) assert.equal(offerText(models, languageName), text);
});

test("progress, resume label", () => {
  assert.equal(progressValue({ done: 250, total: 1000 }), 0.25);
  assert.equal(progressValue({ done: 250, total: 0 }), 0);
  assert.equal(progressText({ done: 250, total: 1000 }, formatBytes), "250 B of 1000 B");
  assert.equal(downloadLabel(model({ partial_bytes: 0 }), formatBytes), "Download");
  assert.equal(downloadLabel(model({ partial_bytes: 400 }), formatBytes), "Resume (400 B of 1000 B)");
  // An installed model's leftover part file is not a resume.
  assert.equal(downloadLabel(model({ partial_bytes: 1000, installed: true }), formatBytes), "Download");
});

test("download results set and clear a model's error; progress patches one entry", () => {
  let errors = {};
  errors = withDownloadResult(errors, { id: "a", ok: false, cancelled: false, error: "checksum mismatch" });
  errors = withDownloadResult(errors, { id: "b", ok: false, cancelled: false, error: "offline" });
  assert.deepEqual(errors, { a: "checksum mismatch", b: "offline" });
  errors = withDownloadResult(errors, { id: "a", ok: false, cancelled: true, error: null });
  assert.deepEqual(errors, { b: "offline" });

  const list = [model({ id: "a" }), model({ id: "b" })];
  const next = withProgress(list, { id: "b", done: 5, total: 9 });
  assert.deepEqual(next.map((m) => m.download), [null, { done: 5, total: 9 }]);
  assert.equal(list[1].download, null);
  assert.equal(withProgress(null, { id: "b", done: 1, total: 2 }), null);
});

test("language row", () => {
  assert.equal(ANY_LANGUAGE_CODES.length, 43);
  assert.equal(new Set(ANY_LANGUAGE_CODES).size, 43);
  const whisper = model({ id: "w", name: "Whisper (multilingual)", any_language: true, languages: [] });
  const v3 = model({ id: "v3", name: "Parakeet v3", languages: ["en", "de", "fr"] });
  const en = model({ id: "en", name: "Parakeet English (fast)", languages: ["en"] });
  const none = model({ id: "none", name: "Odd", languages: [] });
  const models = [whisper, v3, en, none];
  const cases = [
    ["w", "auto", ["auto", ...ANY_LANGUAGE_CODES], true],
    ["w", "de", ["auto", ...ANY_LANGUAGE_CODES], true],
    // A saved language the model does not list is shown first.
    ["w", "cy", ["cy", "auto", ...ANY_LANGUAGE_CODES], true],
    ["v3", "de", ["en", "de", "fr"], false],
    ["v3", "ja", ["ja", "en", "de", "fr"], false],
  ];
  for (const [id, language, codes, hint] of cases) {
    const row = languageRow(models, { model: id, language });
    assert.deepEqual(row.codes, codes, `${id} ${language}`);
    assert.equal(row.hint, hint);
    assert.equal(row.model.id, id);
  }
  const single = languageRow(models, { model: "en", language: "de" });
  assert.equal(single.codes, undefined);
  assert.equal(singleLanguageText(single, languageName), "Parakeet English understands English only.");
  const empty = languageRow(models, { model: "none", language: "auto" });
  assert.equal(singleLanguageText(empty, languageName), "Odd understands English only.");
  assert.equal(languageRow(models, { model: "gone", language: "en" }), null);
  // A model that cannot be had speaks of no languages.
  const away = model({ id: "away", name: "Parakeet English (fast)", bytes: 0 });
  const row = languageRow([away], { model: "away", language: "en" });
  assert.equal(row.codes, undefined);
  assert.equal(singleLanguageText(row, languageName), "The chosen model is not available. Choose another model above.");
  assert.equal(unavailableSelection([away, v3], "away"), away);
  assert.equal(unavailableSelection([away, v3], "v3"), null);
  assert.equal(unavailableSelection(null, "away"), null);
  assert.equal(languageRow(null, { model: "w", language: "en" }), null);
});

test("the download that takes the place of a model that cannot be had: the one furthest along", () => {
  const away = model({ id: "away", bytes: 0 });
  const v3 = model({ id: "v3" });
  const w = model({ id: "w" });
  const list = [away, v3, w];
  const cases = [
    [{}, null],
    [undefined, null],
    [{ v3: { done: 10, total: 100 } }, v3],
    [{ v3: { done: 10, total: 100 }, w: { done: 30, total: 100 } }, w],
    [{ v3: { done: 50, total: 100 }, w: { done: 50, total: 100 } }, v3],
    [{ v3: { done: 0, total: 0 } }, v3],
    // The download of the listed model itself (it has no file) and of one no longer listed count for nothing.
    [{ away: { done: 10, total: 100 }, gone: { done: 90, total: 100 } }, null],
  ];
  for (const [downloads, expected] of cases) {
    assert.equal(replacementDownload(list, downloads, "away"), expected, JSON.stringify(downloads));
  }
  assert.equal(replacementDownload(null, { v3: { done: 1, total: 2 } }, "away"), null);
});

const fixedId = () => "new-id";

test("dictionary add: trimmed, duplicates ignoring case add nothing", () => {
  const start = [{ term: "Quelvorant", isEnabled: false, source: "learned", uses: 3 }];
  const cases = [
    ["  Kubernetes ", [...start, { id: "new-id", term: "Kubernetes", isEnabled: true, source: "manual" }]],
    ["quelvorant", null],
    [" QUELVORANT ", null],
    ["   ", null],
    ["", null],
  ];
  for (const [text, result] of cases) assert.deepEqual(addTerm(start, text, fixedId), result, JSON.stringify(text));
  assert.equal(start.length, 1);
});

test("new rows of every list carry an id of the page's own, a new one each time", () => {
  const form = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const rows = [
    addTerm([], "Kubernetes").at(-1),
    addTerm([{ term: "Kubernetes" }], "Helm").at(-1),
    addCorrection([], "kel vorant", "Quelvorant").at(-1),
    addSnippet([], "sign off", "Best,").at(-1),
  ];
  for (const row of rows) assert.match(row.id, form, JSON.stringify(row));
  assert.equal(new Set(rows.map((row) => row.id)).size, rows.length);
  const ids = new Set(Array.from({ length: 200 }, () => newEntryId()));
  assert.equal(ids.size, 200);
  for (const id of ids) assert.match(id, form);
});

test("switch and remove work by position and keep other members", () => {
  const list = [
    { term: "A", isEnabled: true, source: "manual", uses: 2 },
    { term: "A", isEnabled: true, source: "manual" },
  ];
  assert.deepEqual(changeAt(list, 0, { isEnabled: false }), [
    { term: "A", isEnabled: false, source: "manual", uses: 2 },
    list[1],
  ]);
  assert.deepEqual(removeAt(list, 1), [list[0]]);
  assert.equal(list.length, 2);
  // A row that has gone meanwhile changes nothing.
  assert.equal(removeAt(list, 2), null);
  assert.equal(removeAt(list, -1), null);
  assert.equal(changeAt(list, -1, { isEnabled: false }), null);
});

test("a row is found by its id wherever it is now, also an empty or case-different id", () => {
  const list = [{ id: "Same" }, { id: "" }, { id: "same" }, { id: "SAME" }];
  assert.deepEqual(
    ["Same", "", "same", "SAME", "gone"].map((id) => indexOfId(list, id)),
    [0, 1, 2, 3, -1],
  );
});

test("corrections: add needs both texts, edits are trimmed and saved only when changed", () => {
  const list = [{ heard: "kel vorant", written: "Quelvorant", id: "x" }];
  const adds = [
    [" a ", " b ", [...list, { id: "new-id", heard: "a", written: "b" }]],
    ["a", "  ", null],
    ["", "b", null],
  ];
  for (const [heard, written, result] of adds) assert.deepEqual(addCorrection(list, heard, written, fixedId), result);
  const edits = [
    ["heard", "  kel vorant  ", null],
    ["written", "Quelvorant", null],
    ["written", " Quelvorant app ", [{ heard: "kel vorant", written: "Quelvorant app", id: "x" }]],
    ["heard", "", [{ heard: "", written: "Quelvorant", id: "x" }]],
  ];
  for (const [field, text, result] of edits) assert.deepEqual(editCorrection(list, 0, field, text), result, text);
  assert.equal(editCorrection(list, 3, "heard", "x"), null);
});

test("snippets: trigger trimmed, expansion exactly as typed", () => {
  const list = [{ trigger: "my address", expansion: "1 Road\nTown", isEnabled: true }];
  assert.deepEqual(addSnippet([], "  sign off ", "  Best,\n Me ", fixedId), [
    { id: "new-id", trigger: "sign off", expansion: "  Best,\n Me ", isEnabled: true },
  ]);
  assert.equal(addSnippet([], "x", " \n "), null);
  assert.equal(addSnippet([], " ", "text"), null);
  const edits = [
    ["trigger", " my address ", null],
    ["trigger", "home", [{ ...list[0], trigger: "home" }]],
    ["expansion", "1 Road\nTown", null],
    // Only blanks changed: still a change to the text the user gets.
    ["expansion", "1 Road\nTown ", [{ ...list[0], expansion: "1 Road\nTown " }]],
  ];
  for (const [field, text, result] of edits) assert.deepEqual(editSnippet(list, 0, field, text), result, text);
});
