// Texts the pages build from the program's records. Pure: no React, no DOM, so
// Node's test runner loads this file as it is.

// Every error a page shows goes through here: the program rejects with a plain text.
export function errorText(e) {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// Decimal units, as Windows Explorer's download sizes and the model catalogue use.
export function formatBytes(n) {
  if (n >= 1e9) return `${(n / 1e9).toFixed(2)} GB`;
  if (n >= 1e6) return `${Math.round(n / 1e6)} MB`;
  if (n >= 1e3) return `${Math.round(n / 1e3)} KB`;
  return `${n} B`;
}

// `dateFormat` {locale, timeZone} pins the fallback's date text (tests); the page
// leaves it empty and gets the user's own locale and zone.
export function relativeTime(ms, now = Date.now(), dateFormat = {}) {
  const s = Math.max(0, Math.round((now - ms) / 1000));
  if (s < 45) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  const options = { dateStyle: "medium", timeStyle: "short" };
  if (dateFormat.timeZone) options.timeZone = dateFormat.timeZone;
  return new Date(ms).toLocaleString(dateFormat.locale, options);
}

// The update download's share in whole percent, or null when it cannot be told.
export function percent(update) {
  if (!update || update.state !== "downloading" || !update.total) return null;
  return Math.min(100, Math.floor((update.done / update.total) * 100));
}

export const LANGUAGES = [
  ["en", "English"],
  ["bg", "Bulgarian"],
  ["hr", "Croatian"],
  ["cs", "Czech"],
  ["da", "Danish"],
  ["nl", "Dutch"],
  ["et", "Estonian"],
  ["fi", "Finnish"],
  ["fr", "French"],
  ["de", "German"],
  ["el", "Greek"],
  ["hu", "Hungarian"],
  ["it", "Italian"],
  ["lv", "Latvian"],
  ["lt", "Lithuanian"],
  ["mt", "Maltese"],
  ["pl", "Polish"],
  ["pt", "Portuguese"],
  ["ro", "Romanian"],
  ["sk", "Slovak"],
  ["sl", "Slovenian"],
  ["es", "Spanish"],
  ["sv", "Swedish"],
  ["ru", "Russian"],
  ["uk", "Ukrainian"],
  ["hi", "Hindi"],
  ["bn", "Bengali"],
  ["ta", "Tamil"],
  ["te", "Telugu"],
  ["mr", "Marathi"],
  ["gu", "Gujarati"],
  ["kn", "Kannada"],
  ["ml", "Malayalam"],
  ["pa", "Punjabi"],
  ["ur", "Urdu"],
  ["ja", "Japanese"],
  ["zh", "Chinese"],
  ["ko", "Korean"],
  ["ar", "Arabic"],
  ["he", "Hebrew"],
  ["tr", "Turkish"],
  ["id", "Indonesian"],
  ["ms", "Malay"],
  ["vi", "Vietnamese"],
  ["th", "Thai"],
  ["fa", "Persian"],
  ["tl", "Tagalog"],
  ["no", "Norwegian"],
  ["ca", "Catalan"],
  ["sr", "Serbian"],
  ["sw", "Swahili"],
  ["af", "Afrikaans"],
  ["cy", "Welsh"],
  ["ne", "Nepali"],
];

const languageNames = new Map(LANGUAGES);

export function languageName(code) {
  if (code === "auto") return "Detect automatically";
  return languageNames.get(code) ?? code;
}

// The selected model's state as a badge, from an AppStatus.
export function modelBadge(status) {
  const model = status.model;
  switch (model.state) {
    case "ready":
      return { text: `Ready (${model.backend})`, tone: "green" };
    case "loading":
      return { text: "Loading…", tone: "amber" };
    case "not_installed": {
      const download = status.downloads?.[model.id];
      if (download) {
        const share = Math.round((download.done / Math.max(1, download.total)) * 100);
        return { text: `Downloading ${share}%`, tone: "amber" };
      }
      return { text: "Not downloaded", tone: "amber" };
    }
    case "failed":
      return { text: "Couldn't load", tone: "red" };
    case "unsupported":
      return { text: "Unsupported processor", tone: "red" };
    default:
      return { text: String(model.state), tone: "amber" };
  }
}

// "LeftCtrl+Win" → ["Left Ctrl", "⊞ Win"]: the key caps of a shortcut text.
export function shortcutParts(text) {
  return String(text ?? "")
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      if (part === "Win" || part === "Meta") return "⊞ Win";
      const side = /^(Left|Right)([A-Z].*)$/.exec(part);
      return side ? `${side[1]} ${side[2]}` : part;
    });
}
