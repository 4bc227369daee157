// What the Speech model and word-list panes show and save, as plain functions of
// their inputs so the rules can be checked without a browser. Nothing here keeps
// state; every list change returns a new list (or null when nothing is to be saved).

// Offered after "auto" for a model that understands any language.
export const ANY_LANGUAGE_CODES = [
  "en", "hi", "es", "fr", "de", "it", "pt", "nl", "ru", "uk", "pl", "tr", "ar", "he", "fa",
  "ur", "bn", "ta", "te", "mr", "gu", "kn", "ml", "pa", "ne", "ja", "zh", "ko", "id", "ms",
  "vi", "th", "tl", "sv", "da", "no", "fi", "cs", "el", "ro", "hu", "ca", "sw",
];

// --- models ---------------------------------------------------------------------

// "Whisper Large v3 Turbo (multilingual)" shows as "Whisper Large v3 Turbo".
export function displayName(name) {
  const text = String(name ?? "");
  if (!text.endsWith(")")) return text;
  let depth = 0;
  for (let i = text.length - 1; i >= 0; i--) {
    if (text[i] === ")") depth++;
    else if (text[i] === "(" && --depth === 0) {
      const head = text.slice(0, i).trimEnd();
      // A name that is nothing but parentheses keeps them rather than showing blank.
      return head === "" ? text : head;
    }
  }
  return text;
}

export function languagesText(model, languageName) {
  if (model.any_language) return "99 languages, detected automatically";
  const codes = model.languages ?? [];
  if (codes.length === 1) return languageName(codes[0]);
  return `${codes.length} European languages`;
}

export function detailsLine(model, { languageName, formatBytes }) {
  let line = languagesText(model, languageName);
  // A catalogue entry without a published file has no size to tell.
  if (model.bytes > 0) line += ` · ${formatBytes(model.bytes)}`;
  if (model.installed) line += " · Downloaded";
  if (model.uses_vocabulary_prompt) line += " · Uses your dictionary";
  return line;
}

// A catalogue entry with no published file (its size is unknown) cannot be had;
// one already on disk still can be used.
export function unavailable(model) {
  return !model.installed && !(model.bytes > 0);
}

// Why a model that is not available cannot be used, said on its card.
export const UNAVAILABLE_REASON = "This version of Quelvorant can't run this model.";

// The full list puts the models that cannot be had after those that can. The
// compact list (onboarding) shows only the models worth starting with, and never
// one that cannot be downloaded: when the selected model is such a one, it offers
// every model that can be.
export function shownModels(models, compact) {
  if (!compact) return [...models.filter((m) => !unavailable(m)), ...models.filter(unavailable)];
  const offered = models.filter((m) => !unavailable(m));
  const first = offered.filter((m) => m.recommended || m.selected);
  return first.length > 0 ? first : offered;
}

export function selectorState(model) {
  let tooltip = "Download it first";
  if (model.installed) tooltip = "Use this model";
  else if (unavailable(model)) tooltip = "Not available to download";
  return { on: model.selected, disabled: !model.installed && !model.selected, tooltip };
}

// The badges after a model's name. Only a model on disk is in use; the selected
// model that is not there yet is shown by its selector and its Download button.
export function modelBadges(model) {
  const badges = [];
  if (model.recommended && !unavailable(model)) badges.push({ tone: "blue", text: "Recommended for English" });
  if (unavailable(model)) badges.push({ tone: "grey", text: "Not available" });
  else if (model.selected && model.installed) badges.push({ tone: "green", text: "In use" });
  return badges;
}

// What onboarding says about the models its list offers.
export function offerText(models, languageName) {
  return models
    .map((m) => {
      const several = !m.any_language && (m.languages ?? []).length > 1;
      const english = several && m.languages.includes("en") ? ", English among them" : "";
      return `${displayName(m.name)} understands ${languagesText(m, languageName)}${english}.`;
    })
    .join(" ");
}

export function progressValue(download) {
  return download.total > 0 ? download.done / download.total : 0;
}

export function progressText(download, formatBytes) {
  return `${formatBytes(download.done)} of ${formatBytes(download.total)}`;
}

export function hasPart(model) {
  return !model.installed && model.partial_bytes > 0;
}

export function downloadLabel(model, formatBytes) {
  return hasPart(model)
    ? `Resume (${formatBytes(model.partial_bytes)} of ${formatBytes(model.bytes)})`
    : "Download";
}

// Onboarding's model step has one primary button: while the step still waits for
// a download (`offering`), the first model it can download; once one runs, its own
// Continue.
export function primaryDownload(models, compact, offering) {
  if (!compact) return (model) => model.recommended || model.selected;
  const first = offering ? models.find((m) => !m.installed && !m.download && !unavailable(m)) : undefined;
  return (model) => model === first;
}

// Onboarding selects the model as soon as its download is under way, so the user
// can go on while it downloads.
export function selectsAfterDownload(model, compact) {
  return model.selected || compact;
}

// Each model's last download error, from a "download-finished" payload.
export function withDownloadResult(errors, finished) {
  const next = { ...errors };
  if (finished.error) next[finished.id] = finished.error;
  else delete next[finished.id];
  return next;
}

// The list with a "download-progress" payload applied.
export function withProgress(models, { id, done, total }) {
  if (!models) return models;
  return models.map((m) => (m.id === id ? { ...m, download: { done, total } } : m));
}

// The language row for the settings' model: null (no such model), the model not
// being available, a single language, or the codes to choose from (the saved
// language first when the model lacks it).
export function languageRow(models, settings) {
  const model = (models ?? []).find((m) => m.id === settings.model);
  if (!model) return null;
  if (unavailable(model)) return { model, unavailable: true };
  const offered = model.any_language ? ["auto", ...ANY_LANGUAGE_CODES] : [...(model.languages ?? [])];
  if (offered.length <= 1) return { model, single: offered[0] ?? "en" };
  const codes = offered.includes(settings.language) ? offered : [settings.language, ...offered];
  return { model, codes, hint: model.any_language };
}

export function singleLanguageText(row, languageName) {
  if (row.unavailable) return "The chosen model is not available. Choose another model above.";
  return `${displayName(row.model.name)} understands ${languageName(row.single)} only.`;
}

// The model a setting names, when the catalogue lists it but it cannot be had.
export function unavailableSelection(models, id) {
  const model = (models ?? []).find((m) => m.id === id);
  return model && unavailable(model) ? model : null;
}

// While a setting names a model that cannot be had, the first download to finish
// is selected in its place (the program does so): the download that shows is the
// one furthest along, of a model the list holds.
export function replacementDownload(models, downloads, goneId) {
  let best = null;
  let bestShare = -1;
  for (const model of models ?? []) {
    const download = downloads?.[model.id];
    if (!download || model.id === goneId) continue;
    const share = download.done / Math.max(1, download.total);
    if (share > bestShare) {
      best = model;
      bestShare = share;
    }
  }
  return best;
}

// --- word lists -------------------------------------------------------------------

// A new row's id, in the form the native side gives ids (a random version-4 UUID).
// The page names its rows itself so that every save of a row, and every count the
// dictations make between saves, land on the same stored record.
export function newEntryId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function filled(text) {
  return String(text ?? "").trim() !== "";
}

// Where the row with this id is now. A list read from the program never holds one
// id twice, and the page names its new rows with fresh ids, so a row is found by
// its id even after other rows were removed or added in between.
export function indexOfId(list, id) {
  return list.findIndex((item) => item.id === id);
}

// A row that is no longer there changes nothing (null: nothing to save).
export function removeAt(list, index) {
  if (!list[index]) return null;
  return list.filter((_, i) => i !== index);
}

export function changeAt(list, index, patch) {
  if (!list[index]) return null;
  return list.map((item, i) => (i === index ? { ...item, ...patch } : item));
}

// A term that is already there in another case adds nothing.
export function addTerm(entries, text, makeId = newEntryId) {
  const term = String(text ?? "").trim();
  if (term === "") return null;
  const key = term.toLocaleLowerCase();
  if (entries.some((e) => String(e.term).toLocaleLowerCase() === key)) return null;
  return [...entries, { id: makeId(), term, isEnabled: true, source: "manual" }];
}

export function addCorrection(list, heard, written, makeId = newEntryId) {
  if (!filled(heard) || !filled(written)) return null;
  return [...list, { id: makeId(), heard: heard.trim(), written: written.trim() }];
}

// An edited box is saved trimmed, and only when that changes the stored text.
export function editCorrection(list, index, field, text) {
  const value = String(text ?? "").trim();
  if (!list[index] || list[index][field] === value) return null;
  return changeAt(list, index, { [field]: value });
}

// The expansion is kept exactly as typed: its blanks and line breaks are the user's text.
export function addSnippet(list, trigger, expansion, makeId = newEntryId) {
  if (!filled(trigger) || !filled(expansion)) return null;
  return [...list, { id: makeId(), trigger: trigger.trim(), expansion, isEnabled: true }];
}

export function editSnippet(list, index, field, text) {
  const value = field === "trigger" ? String(text ?? "").trim() : String(text ?? "");
  if (!list[index] || list[index][field] === value) return null;
  return changeAt(list, index, { [field]: value });
}
