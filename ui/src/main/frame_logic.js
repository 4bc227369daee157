// The frame's decisions that need no screen: the panes, the attention dots, the
// status patches of the download events and the update bar's row. Pure.
import { formatBytes, percent } from "../shared/format.js";

export const SECTIONS = [
  {
    heading: null,
    panes: [
      { id: "home", label: "Home", icon: "home" },
      { id: "general", label: "General", icon: "sliders" },
      { id: "model", label: "Speech model", icon: "wave" },
      { id: "cleanup", label: "Cleanup", icon: "sparkle" },
    ],
  },
  {
    heading: "Words",
    panes: [
      { id: "dictionary", label: "Dictionary", icon: "book" },
      { id: "corrections", label: "Corrections", icon: "arrows" },
      { id: "snippets", label: "Snippets", icon: "snippet" },
    ],
  },
  { heading: "Quelvorant", panes: [{ id: "about", label: "About", icon: "info" }] },
];

export const PANE_IDS = SECTIONS.flatMap((section) => section.panes.map((pane) => pane.id));

export function isPaneId(name) {
  return typeof name === "string" && PANE_IDS.includes(name);
}

// Which sidebar items want the user's attention.
export function needsAttention(paneId, status) {
  if (paneId === "model") return status.model.state !== "ready" && status.model.state !== "loading";
  if (paneId === "general") {
    return (!status.hotkey.active && status.platform_supported) || status.microphone_blocked;
  }
  return false;
}

// "download-progress" {id, done, total}: dropped until a status is held.
export function withDownloadProgress(status, { id, done, total }) {
  if (status === null) return null;
  return { ...status, downloads: { ...status.downloads, [id]: { done, total } } };
}

// "download-finished" {id, ...}: a model that is not downloading changes nothing.
export function withoutDownload(status, { id }) {
  if (status === null || !status.downloads || !(id in status.downloads)) return status;
  const downloads = { ...status.downloads };
  delete downloads[id];
  return { ...status, downloads };
}

// The update bar's row for an UpdateStatus, or null when the bar has nothing to say.
// {key, tone ("accent" | "red" | "green"), icon, title, text, tooltip, progress,
//  action ("Try again" | "Update now" | null), dismissible}
export function updateBarRow(update) {
  if (!update) return null;
  const v = update.offer?.version ?? "";
  const canInstall = update.can_install === true;
  switch (update.state) {
    case "downloading": {
      const share = percent(update);
      return {
        key: "progress",
        tone: "accent",
        icon: "download",
        title: `Downloading Quelvorant ${v}…`,
        text: share === null ? formatBytes(update.done ?? 0) : `${share}%`,
        progress: share === null ? 0 : share / 100,
        action: null,
        dismissible: false,
      };
    }
    case "waiting":
      return {
        key: "progress",
        tone: "accent",
        icon: "download",
        title: `Quelvorant ${v} is ready.`,
        text: "It installs as soon as this dictation finishes.",
        action: null,
        dismissible: false,
      };
    case "installing":
      return {
        key: "progress",
        tone: "accent",
        icon: "download",
        title: `Installing Quelvorant ${v}.`,
        text: "Quelvorant closes and opens again in a moment.",
        action: null,
        dismissible: false,
      };
    default:
      break;
  }
  if (update.state === "failed" && update.stage === "install") {
    return {
      key: `failed:${v}:${update.message}`,
      tone: "red",
      icon: "alert",
      title: "The update didn't install.",
      text: update.message,
      action: canInstall ? "Try again" : null,
      dismissible: true,
    };
  }
  const offering = update.state === "failed" || update.state === "available" || update.state === "checking";
  if (offering && update.offer) {
    return {
      key: `offer:${v}`,
      tone: "accent",
      icon: "download",
      title: `Quelvorant ${v} is available.`,
      text: update.offer.notes ?? "",
      muted: true,
      tooltip: update.offer.notes ?? undefined,
      action: canInstall ? "Update now" : null,
      primary: true,
      dismissible: true,
    };
  }
  if (update.updated_from) {
    return {
      key: "updated",
      tone: "green",
      icon: "check",
      title: `Quelvorant is updated to ${update.current_version}.`,
      text: "Your settings and speech models carried over.",
      action: null,
      dismissible: true,
    };
  }
  return null;
}
