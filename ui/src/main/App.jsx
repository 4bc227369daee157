import { useCallback, useEffect, useRef, useState } from "react";
import icon from "../assets/icon.png";
import { pageApi } from "../shared/api.js";
import { errorText } from "../shared/format.js";
import { useEvent } from "../shared/helpers.js";
import { SettingsProvider, useSettings } from "../shared/settings.jsx";
import { Button, Icon, Progress, Spinner } from "./blocks.jsx";
import { isPaneId, needsAttention, SECTIONS, updateBarRow } from "./frame_logic.js";
import { AboutPane } from "./panes/about.jsx";
import { CleanupPane } from "./panes/cleanup.jsx";
import { GeneralPane } from "./panes/general.jsx";
import { HomePane } from "./panes/home.jsx";
import { ModelPane } from "./panes/model.jsx";
import { Onboarding } from "./panes/onboarding.jsx";
import { CorrectionsPane, DictionaryPane, SnippetsPane } from "./panes/wordlists.jsx";
import { NavigateContext, StatusContext, useStatus, useStatusStore, useUpdateStatus } from "./stores.jsx";

const PANES = {
  home: HomePane,
  general: GeneralPane,
  model: ModelPane,
  cleanup: CleanupPane,
  dictionary: DictionaryPane,
  corrections: CorrectionsPane,
  snippets: SnippetsPane,
  about: AboutPane,
};

function Starting() {
  return <p className="empty">Starting Quelvorant…</p>;
}

export function App() {
  const status = useStatusStore();
  if (status === null) return <Starting />;
  return (
    <StatusContext.Provider value={status}>
      <SettingsProvider
        loading={<Starting />}
        failed={(text) => <p className="empty">Couldn't load settings: {text}</p>}
      >
        <Frame />
      </SettingsProvider>
    </StatusContext.Provider>
  );
}

function Frame() {
  const status = useStatus();
  const { settings } = useSettings();
  // Decided once per page load: finishing onboarding must not flip back on a later save.
  const [onboarded, setOnboarded] = useState(() => settings.onboarding_complete === true);
  const [pane, setPane] = useState("home");
  const [dismissed, setDismissed] = useState([]);
  const navigate = useCallback((id) => {
    if (isPaneId(id)) setPane(id);
  }, []);
  // During onboarding this only picks the pane that shows when it ends.
  useEvent("navigate", navigate);

  return (
    <NavigateContext.Provider value={navigate}>
      {onboarded ? (
        <div className="app" data-phase={status.phase}>
          <Sidebar current={pane} onSelect={navigate} />
          <Content pane={pane} dismissed={dismissed} onDismiss={(key) => setDismissed((keys) => [...keys, key])} />
        </div>
      ) : (
        <div className="onboarding-frame" data-phase={status.phase}>
          <Onboarding onDone={() => setOnboarded(true)} />
        </div>
      )}
    </NavigateContext.Provider>
  );
}

function Sidebar({ current, onSelect }) {
  const status = useStatus();
  return (
    <aside className="sidebar">
      <div className="brand">
        <img className="brand-icon" src={icon} width="30" height="30" alt="" />
        <div className="brand-text">
          <span className="brand-name">Quelvorant</span>
          <span className="brand-sub">for Windows</span>
        </div>
      </div>
      <nav className="nav" aria-label="Sections">
        {SECTIONS.map((section) => (
          <div className="nav-section" key={section.heading ?? ""}>
            {section.heading ? <div className="nav-heading">{section.heading}</div> : null}
            {section.panes.map((item) => (
              <button
                type="button"
                key={item.id}
                className={item.id === current ? "nav-item on" : "nav-item"}
                aria-current={item.id === current ? "page" : undefined}
                data-pane={item.id}
                onClick={() => onSelect(item.id)}
              >
                <Icon name={item.icon} />
                <span className="nav-label">{item.label}</span>
                {needsAttention(item.id, status) ? (
                  <span className="attention" role="img" title="Needs attention" aria-label="Needs attention" />
                ) : null}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <SidebarFoot phase={status.phase} />
    </aside>
  );
}

function SidebarFoot({ phase }) {
  let mark;
  let text;
  if (phase === "recording") {
    mark = <span className="rec-dot" aria-hidden="true" />;
    text = "Recording";
  } else if (phase === "processing") {
    mark = <Spinner />;
    text = "Transcribing";
  } else {
    mark = <Icon name="lock" size={16} />;
    text = "On-device";
  }
  return (
    <div className="sidebar-foot" data-phase={phase}>
      {mark}
      <span>{text}</span>
    </div>
  );
}

function Content({ pane, dismissed, onDismiss }) {
  const scroller = useRef(null);
  useEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [pane]);
  // Home's buttons change the pane under the focus: it goes to the new pane's
  // heading, as for every control that goes with nothing nearer (keepFocusInPage).
  const Pane = PANES[pane];
  return (
    <main className="content" ref={scroller}>
      <div className="content-column" data-pane={pane}>
        <UpdateBar dismissed={dismissed} onDismiss={onDismiss} />
        <Pane />
      </div>
    </main>
  );
}

function paneHeading(content) {
  return content?.querySelector("h1") ?? null;
}

function UpdateBar({ dismissed, onDismiss }) {
  const update = useUpdateStatus();
  // Where the focus came from into the bar: it goes back there when the bar goes.
  const cameFrom = useRef(null);
  // The refusal of an install, kept with the row it answers.
  const [refusal, setRefusal] = useState(null);
  const row = updateBarRow(update);
  if (row === null || dismissed.includes(row.key)) return null;

  const error = refusal?.key === row.key ? refusal.text : null;
  const install = () => {
    setRefusal(null);
    pageApi.installUpdate().catch((e) => setRefusal({ key: row.key, text: errorText(e) }));
  };
  return (
    <div
      className={`update-bar ${row.tone}`}
      data-key={row.key}
      role="status"
      onFocus={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget)) cameFrom.current = e.relatedTarget;
      }}
    >
      <span className="update-icon">
        <Icon name={row.icon} />
      </span>
      <div className="update-body">
        <p className="update-text" title={row.tooltip}>
          <strong>{row.title}</strong> <span className={row.muted ? "muted" : undefined}>{row.text}</span>
          {error ? <span className="update-error"> {error}</span> : null}
        </p>
        {row.progress !== undefined ? <Progress value={row.progress} label="Update download" /> : null}
      </div>
      {row.action ? (
        <Button kind={row.primary ? "primary" : undefined} className="update-action" onClick={install}>
          {row.action}
        </Button>
      ) : null}
      {row.dismissible ? (
        <button
          type="button"
          className="icon-button"
          aria-label="Not now"
          title="Not now"
          onClick={(e) => {
            const back = cameFrom.current;
            (back?.isConnected ? back : paneHeading(e.currentTarget.closest(".content")))?.focus();
            onDismiss(row.key);
          }}
        >
          <Icon name="x" size={16} />
        </button>
      ) : null}
    </div>
  );
}
