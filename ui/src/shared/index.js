export { invoke, listen } from "./ipc.js";
export { pageApi } from "./api.js";
export { useEvent, errorText, disableBrowserChrome } from "./helpers.js";
