import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { pageApi } from "./api.js";
import { errorText } from "./format.js";
import { useEvent } from "./helpers.js";
import { createSettingsStore } from "./save_queue.js";

const SettingsContext = createContext(null);

// Holds the settings for everything inside it; shows `loading` until they arrive
// and `failed(text)` when they cannot be had.
export function SettingsProvider({ loading = null, failed = () => null, children }) {
  const [store] = useState(() => createSettingsStore((record, base) => pageApi.saveSettings(record, base)));
  const [error, setError] = useState(null);
  const settings = useSyncExternalStore(store.subscribe, store.get);

  useEffect(() => {
    let gone = false;
    pageApi.settings().then(
      (record) => store.fill(record),
      (e) => {
        if (!gone && store.get() === null) setError(errorText(e));
      },
    );
    return () => {
      gone = true;
    };
  }, [store]);
  useEvent("settings", (record) => {
    setError(null);
    store.replace(record);
  });

  const value = useMemo(() => ({ settings, update: store.update, replace: store.replace }), [settings, store]);

  if (settings === null) return error === null ? loading : failed(error);
  return <SettingsContext.Provider value={value}>{children}</SettingsContext.Provider>;
}

export function useSettings() {
  const value = useContext(SettingsContext);
  if (value === null) throw new Error("useSettings outside SettingsProvider");
  return value;
}
