import { useEffect, useState } from "react";
import { Badge, Banner, Button, Group, Keys, Row, Spinner } from "../blocks.jsx";
import { useNavigate, useStatus } from "../stores.jsx";
import {
  languageName,
  modelBadge,
  pageApi,
  relativeTime,
  shortcutParts,
  useEvent,
  useSettings,
} from "../../shared/index.js";
import { MicrophoneBanner } from "./mic_banner.jsx";
import { useModelList } from "./model.jsx";
import { displayName, replacementDownload, unavailableSelection } from "./model_logic.js";
import "./home.css";

// The shortcut as words for running text and placeholders ("Ctrl+Win", "Left Ctrl").
export function shortcutLabel(shortcut) {
  return shortcutParts(shortcut)
    .map((part) => part.replace("⊞ ", ""))
    .join("+");
}

// Re-renders now and then so "2 min ago" keeps moving while the pane is shown.
function useNow(everyMs) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

function PhaseBadge({ status }) {
  if (status.phase === "recording") {
    return (
      <Badge tone="red" dot>
        Recording
      </Badge>
    );
  }
  if (status.phase === "processing") {
    return (
      <Badge tone="amber">
        <Spinner /> Transcribing
      </Badge>
    );
  }
  if (status.model.state === "ready" && status.hotkey.active && !status.microphone_blocked) {
    return (
      <Badge tone="green" dot>
        Ready
      </Badge>
    );
  }
  return null;
}

function Hero({ status }) {
  const hold = status.shortcut_mode !== "toggle";
  return (
    <header className="home-hero">
      <div className="home-hero-text">
        <h1 className="home-hero-title" tabIndex={-1}>
          <span>{hold ? "Hold" : "Press"}</span>
          <Keys shortcut={status.shortcut} big />
          <span>{hold ? "and speak" : "to start"}</span>
        </h1>
        <p className="home-hero-sub">
          {hold
            ? "Let go and Quelvorant types what you said wherever your cursor is."
            : "Press it again and Quelvorant types what you said wherever your cursor is."}
        </p>
      </div>
      <div className="home-hero-badge" aria-live="polite">
        <PhaseBadge status={status} />
      </div>
    </header>
  );
}

function StatusGroup({ status }) {
  const { settings } = useSettings();
  const navigate = useNavigate();
  const { models } = useModelList();
  const model = status.model;
  const hold = status.shortcut_mode !== "toggle";
  // A setting from an earlier version may name a model this one cannot run; a
  // download started meanwhile takes its place when it ends, and shows as its own.
  const gone = model.state === "not_installed" ? unavailableSelection(models, model.id) : null;
  const replacement = gone ? replacementDownload(models, status.downloads, gone.id) : null;
  const downloading = Boolean(status.downloads?.[model.id]) || replacement !== null;
  const badge = modelBadge(replacement ? { ...status, model: { ...model, id: replacement.id } } : status);
  let modelDesc = `${status.model_name} · ${languageName(settings.language)}`;
  if (model.state === "failed") modelDesc = model.message;
  else if (gone) modelDesc = `${displayName(gone.name)} is not available in this version of Quelvorant.`;
  if (replacement) modelDesc += ` ${displayName(replacement.name)} takes its place once downloaded.`;
  const choose = (
    <Button kind="primary" onClick={() => navigate("model")}>
      Choose a model
    </Button>
  );
  return (
    <Group title="Status">
      <Row
        label="Speech model"
        desc={modelDesc}
        control={
          gone && !replacement ? choose :
          model.state === "not_installed" && !downloading ? (
            <Button kind="primary" icon="download" onClick={() => navigate("model")}>
              Download
            </Button>
          ) : (
            <Badge tone={badge.tone} dot>
              {badge.text}
            </Badge>
          )
        }
      />
      <Row
        label="Shortcut"
        desc={
          status.hotkey.message ?? (hold ? "Hold to talk · double-tap to lock" : "Press to start and to finish")
        }
        control={
          status.hotkey.active ? (
            <Badge tone="green" dot>
              Listening
            </Badge>
          ) : (
            <Button onClick={() => navigate("general")}>Change</Button>
          )
        }
      />
    </Group>
  );
}

async function copyText(text) {
  try {
    await pageApi.copyLast();
  } catch {
    await navigator.clipboard.writeText(text);
  }
}

function LastDictation({ last }) {
  const [copied, setCopied] = useState(false);
  const now = useNow(30_000);
  // Every new dictation takes the "Copied" mark away, even one with the same words.
  useEvent("dictation", () => setCopied(false));

  if (!last) {
    return (
      <Group title="Last dictation">
        <p className="home-empty">Nothing yet. Your last dictation shows up here, ready to copy again.</p>
      </Group>
    );
  }
  const copy = () => {
    copyText(last.text).then(
      () => setCopied(true),
      (e) => console.error("copying the last dictation failed", e),
    );
  };
  return (
    <Group title="Last dictation">
      <div className="home-last">
        <p className="home-last-text selectable">{last.text}</p>
        <div className="home-last-foot">
          <span className="home-last-meta">
            {relativeTime(last.at, now)} · {last.pasted ? "pasted" : "not pasted — copy it from here"}
          </span>
          <Button icon={copied ? "check" : "copy"} onClick={copy}>
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
      </div>
    </Group>
  );
}

function TryItHere({ status }) {
  const [text, setText] = useState("");
  const verb = status.shortcut_mode === "toggle" ? "press" : "hold";
  return (
    <Group
      title="Try it here"
      foot="Click in the box, then use your shortcut. The text goes wherever the cursor is — here, Notepad, Chrome or Slack."
    >
      <textarea
        className="practice-box"
        aria-label="Practice box"
        rows={3}
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder={`Click here, then ${verb} ${shortcutLabel(status.shortcut)} and say something.`}
      />
    </Group>
  );
}

function otherPlatform() {
  return navigator.userAgent.includes("Mac") ? "macOS" : "another OS";
}

export function HomePane() {
  const status = useStatus();
  return (
    <div className="pane home">
      {!status.platform_supported && (
        <Banner icon="info">
          This build is running on {otherPlatform()}: the shortcut, the microphone and pasting need Windows.
          Everything else here works, for development.
        </Banner>
      )}
      {status.microphone_blocked && <MicrophoneBanner />}
      {status.model.state === "unsupported" && (
        <Banner tone="red" icon="alert">
          {status.model.message}
        </Banner>
      )}
      <Hero status={status} />
      <StatusGroup status={status} />
      <LastDictation last={status.last_dictation} />
      <TryItHere status={status} />
    </div>
  );
}
