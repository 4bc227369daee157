import { useEffect, useRef } from "react";
import { listen } from "./ipc.js";

// Subscribed while the component is shown; the newest handler gets each payload.
export function useEvent(name, handler) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let ended = false;
    let stop = null;
    listen(name, (payload) => latest.current(payload)).then((unlisten) => {
      if (ended) unlisten();
      else stop = unlisten;
    });
    return () => {
      ended = true;
      if (stop) stop();
    };
  }, [name]);
}

function insideSelectableSelection(target) {
  const selection = window.getSelection();
  if (!selection || selection.isCollapsed || selection.toString() === "") return false;
  const box = target instanceof Element ? target.closest(".selectable") : null;
  return box !== null && box.contains(selection.anchorNode);
}

// The pages are an application, not a web site: no browser menu, reload, print or find.
export function disableBrowserChrome() {
  document.addEventListener("contextmenu", (e) => {
    const target = e.target;
    if (target instanceof Element && target.closest("input, textarea")) return;
    if (insideSelectableSelection(target)) return;
    e.preventDefault();
  });
  document.addEventListener("keydown", (e) => {
    const key = (e.key ?? "").toLowerCase();
    if (e.key === "F5" || ((e.ctrlKey || e.metaKey) && (key === "r" || key === "p" || key === "f"))) {
      e.preventDefault();
    }
  });
}
