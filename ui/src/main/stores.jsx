// What the frame holds for the panes: the status, the way to another pane, and the
// update status each component follows for itself.
import { createContext, useContext, useEffect, useState } from "react";
import { pageApi } from "../shared/api.js";
import { useEvent } from "../shared/helpers.js";
import { withDownloadProgress, withoutDownload } from "./frame_logic.js";

export const StatusContext = createContext(null);
export const NavigateContext = createContext(() => {});

// The status store: the first answer of get_status (unless an event came first),
// every "status" whole, and the download events patched in.
export function useStatusStore() {
  const [status, setStatus] = useState(null);
  useEffect(() => {
    let gone = false;
    // A failed get_status is left alone: the next "status" event fills the store.
    pageApi.status().then(
      (first) => {
        if (!gone) setStatus((held) => held ?? first);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  useEvent("status", setStatus);
  useEvent("download-progress", (payload) => setStatus((held) => withDownloadProgress(held, payload)));
  useEvent("download-finished", (payload) => setStatus((held) => withoutDownload(held, payload)));
  return status;
}

export function useStatus() {
  return useContext(StatusContext);
}

export function useNavigate() {
  return useContext(NavigateContext);
}

export function useUpdateStatus() {
  const [update, setUpdate] = useState(null);
  useEffect(() => {
    let gone = false;
    pageApi.updateStatus().then(
      (first) => {
        if (!gone) setUpdate((held) => held ?? first);
      },
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);
  useEvent("update", setUpdate);
  return update;
}
