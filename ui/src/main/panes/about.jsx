import { useEffect, useState } from "react";
import { Button, Group, Icon, Progress, Row, Spinner } from "../blocks.jsx";
import { useStatus, useUpdateStatus } from "../stores.jsx";
import { errorText, formatBytes, pageApi, percent, relativeTime } from "../../shared/index.js";
import { noticeBlocks } from "./notices_logic.js";
import icon from "../../assets/icon.png";
import "./home.css";

// The maker's site; open_link accepts it and any path below it.
const SITE_URL = "https://quelvorant.com";
const STANDARD = "Quelvorant checks shortly after it starts and every six hours.";

// An icon with a short statement and its explanation (privacy, onboarding's welcome).
export function Point({ icon: name, title, children }) {
  return (
    <div className="point">
      <span className="point-icon">
        <Icon name={name} />
      </span>
      <div>
        <div className="point-title">{title}</div>
        <div className="point-desc">{children}</div>
      </div>
    </div>
  );
}

// Label, description and which control the Updates row shows for one update status.
// control: "check", "install" or null.
function updateRow(update) {
  if (!update) return { label: "Updates", desc: STANDARD, control: "check" };
  const v = update.offer?.version ?? "";
  const current = update.current_version;
  const offerControl = update.can_install ? "install" : "check";
  switch (update.state) {
    case "checking":
      return { label: "Checking for updates…", desc: STANDARD, control: "check" };
    case "up_to_date":
      return {
        label: "Quelvorant is up to date",
        desc: `Version ${current}` + (update.last_checked != null ? ` · checked ${relativeTime(update.last_checked)}` : ""),
        control: "check",
      };
    case "available":
      return {
        label: `Quelvorant ${v} is available`,
        desc: update.offer?.notes || `You have ${current}.`,
        control: offerControl,
      };
    case "downloading": {
      const pct = percent(update);
      return {
        label: `Downloading Quelvorant ${v}… ${pct != null ? `${pct}%` : formatBytes(update.done)}`,
        progress: pct != null ? pct / 100 : 0,
        control: null,
      };
    }
    case "waiting":
      return { label: `Quelvorant ${v} is ready`, desc: "It installs as soon as this dictation finishes.", control: null };
    case "installing":
      return {
        label: `Installing Quelvorant ${v}`,
        desc: "Quelvorant closes and opens again in a moment.",
        control: null,
      };
    case "failed":
      return {
        label: update.stage === "install" ? "The update didn't install" : "Couldn't check for updates",
        error: update.message,
        control: update.offer ? offerControl : "check",
      };
    default:
      return update.updated_from
        ? { label: `Updated to ${current}`, desc: `From ${update.updated_from}. ${STANDARD}`, control: "check" }
        : { label: "Updates", desc: STANDARD, control: "check" };
  }
}

function UpdatesGroup() {
  const update = useUpdateStatus();
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState(null);
  const row = updateRow(update);

  const check = () => {
    setError(null);
    setAsking(true);
    pageApi
      .checkForUpdates()
      .catch((e) => setError(errorText(e)))
      .finally(() => setAsking(false));
  };
  const install = () => {
    setError(null);
    pageApi.installUpdate().catch((e) => setError(errorText(e)));
  };

  const checking = asking || update?.state === "checking";
  let control = null;
  if (row.control === "install") {
    control = (
      <Button kind="primary" icon="download" onClick={install}>
        Update now
      </Button>
    );
  } else if (row.control === "check") {
    control = (
      <Button onClick={check} disabled={checking}>
        {checking ? (
          <>
            <Spinner /> Checking…
          </>
        ) : (
          "Check for updates"
        )}
      </Button>
    );
  }

  const desc = (
    <div className="hv-update-desc">
      {row.progress != null && <Progress value={row.progress} label="Update download" />}
      {row.desc && <span>{row.desc}</span>}
      {row.error && <span className="hv-error">{row.error}</span>}
      {update && !update.can_install && <span>Updates install on Windows; this build only checks.</span>}
      {error && <span className="hv-error">{error}</span>}
    </div>
  );
  return (
    <Group
      title="Updates"
      foot="A check fetches a small public file naming the newest version, and sends nothing about you beyond what any web request carries."
    >
      <Row label={row.label} desc={desc} control={control} />
    </Group>
  );
}

function FolderRow({ label, path, which }) {
  const [error, setError] = useState(null);
  const open = () => {
    setError(null);
    pageApi.openFolder(which).catch((e) => setError(errorText(e)));
  };
  return (
    <Row
      label={label}
      desc={
        error ? (
          <span className="hv-error">{error}</span>
        ) : (
          <span className="hv-path ellipsis" title={path || undefined}>
            {path}
          </span>
        )
      }
      control={
        <Button icon="folder" onClick={open} aria-label={`Open ${label.toLowerCase()} folder`}>
          Open
        </Button>
      }
    />
  );
}

// The notices as headed text; the Markdown's top level sits under the Licences group.
function NoticesText({ text }) {
  return (
    <div className="notices-text selectable" tabIndex={0} role="region" aria-label="Third-party notices">
      {noticeBlocks(text).map((block, i) => {
        switch (block.kind) {
          case "heading": {
            const Heading = `h${Math.min(block.level + 2, 6)}`;
            return (
              <Heading key={i} className={`notices-h${Math.min(block.level, 3)}`}>
                {block.text}
              </Heading>
            );
          }
          case "list":
            return (
              <ul key={i}>
                {block.items.map((item, j) => (
                  <li key={j}>{item}</li>
                ))}
              </ul>
            );
          case "code":
            return <pre key={i}>{block.text}</pre>;
          default:
            return <p key={i}>{block.text}</p>;
        }
      })}
    </div>
  );
}

function Notices() {
  // null until first opened, then "loading", {text} or "failed"; a failure stays.
  const [notices, setNotices] = useState(null);
  const toggled = (e) => {
    if (!e.currentTarget.open || notices !== null) return;
    setNotices("loading");
    pageApi.notices().then(
      (text) => setNotices({ text }),
      () => setNotices("failed"),
    );
  };
  return (
    <details className="notices" onToggle={toggled}>
      <summary>Third-party notices</summary>
      {notices === "loading" && <p className="notices-note">Loading…</p>}
      {notices === "failed" && <p className="notices-note hv-error">Couldn't load the notices.</p>}
      {notices?.text != null && <NoticesText text={notices.text} />}
    </details>
  );
}

function openLink(url) {
  pageApi.openLink(url).catch((e) => console.error("open_link", errorText(e)));
}

export function AboutPane() {
  const status = useStatus();
  const [info, setInfo] = useState(null);
  useEffect(() => {
    let live = true;
    pageApi.appInfo().then(
      (reply) => live && setInfo(reply),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const version =
    "Version " + (info?.version ?? "…") + (info?.debug_build ? " · debug build" : "") + (info ? ` · ${info.arch}` : "");
  const engine = status.model.state === "ready" ? `whisper.cpp · ${status.model.backend}` : "not loaded";
  return (
    <div className="pane about">
      <header className="about-head">
        <img className="about-icon" src={icon} width="64" height="64" alt="" />
        <div>
          <h1 className="pane-title" tabIndex={-1}>Quelvorant for Windows</h1>
          <p className="about-version">{version}</p>
        </div>
      </header>
      <UpdatesGroup />
      <Group title="Privacy">
        <Point icon="shield" title="Your audio and your words never leave this PC.">
          Speech recognition and cleanup run here. The only network traffic is model downloads from Hugging Face,
          when you ask for one, and the update check, which fetches a small public file naming the newest version.
        </Point>
      </Group>
      <Group title="Diagnostics">
        <Row label="Speech engine" desc={engine} />
        <FolderRow label="Logs" which="logs" path={info?.logs_dir} />
        <FolderRow label="Settings and word lists" which="data" path={info?.data_dir} />
        <FolderRow label="Speech models" which="models" path={info?.models_dir} />
      </Group>
      <Group title="Licences">
        <Notices />
      </Group>
      <p className="about-links">
        <button type="button" className="hv-link" onClick={() => openLink(SITE_URL)}>
          {SITE_URL.replace(/^https:\/\//, "")}
        </button>
        <span aria-hidden="true"> · </span>
        <button type="button" className="hv-link" onClick={() => openLink(`${SITE_URL}/docs/windows`)}>
          Guide
        </button>
      </p>
    </div>
  );
}
