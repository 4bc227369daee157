export { invoke, listen } from "./ipc.js";
export { pageApi } from "./api.js";
export { useEvent, disableBrowserChrome } from "./helpers.js";
export {
  errorText,
  formatBytes,
  relativeTime,
  percent,
  LANGUAGES,
  languageName,
  modelBadge,
  shortcutParts,
} from "./format.js";
export { SettingsProvider, useSettings } from "./settings.jsx";
