import { useEffect, useRef, useState } from "react";
import { Badge, Button, Group, Icon, Keys, Spinner } from "../blocks.jsx";
import { useStatus } from "../stores.jsx";
import { modelBadge, pageApi, useEvent, useSettings } from "../../shared/index.js";
import { MicrophoneRow, ShortcutRows } from "./general.jsx";
import { ModelList, OfferedModels } from "./model.jsx";
import { Point } from "./about.jsx";
import { shortcutLabel } from "./home.jsx";
import icon from "../../assets/icon.png";
import "./home.css";

const STEPS = ["welcome", "microphone", "model", "shortcut", "practice"];
const STEP_NAMES = {
  welcome: "Welcome",
  microphone: "Microphone",
  model: "Speech model",
  shortcut: "Shortcut",
  practice: "Try it",
};

function StepMarks({ index }) {
  return (
    <ol className="onb-marks" aria-label="Setup steps">
      {STEPS.map((step, i) => (
        <li
          key={step}
          className={i <= index ? "onb-mark on" : "onb-mark"}
          aria-current={i === index ? "step" : undefined}
        >
          <span className="hv-hidden">
            {STEP_NAMES[step]}
            {i < index ? " (done)" : ""}
          </span>
        </li>
      ))}
    </ol>
  );
}

function Welcome() {
  return (
    <div className="onb-points">
      <Point icon="shield" title="Private by design">
        Speech recognition runs on this PC. Your audio and your words never leave it.
      </Point>
      <Point icon="sparkle" title="Clean text, not a transcript">
        Fillers dropped, punctuation and numbers fixed, your names spelled your way.
      </Point>
      <Point icon="keyboard" title="Works everywhere you type">
        Notepad, Chrome, Slack, Word, your code editor — anything with a cursor.
      </Point>
    </div>
  );
}

// The model step waits for a download while the selected model is not on disk and
// nothing downloads; until then a model's Download is its primary button.
function awaitsDownload(status) {
  return status.model.state === "not_installed" && Object.keys(status.downloads ?? {}).length === 0;
}

function ModelStep({ status }) {
  const badge = modelBadge(status);
  const downloading = status.model.state === "not_installed" && Boolean(status.downloads?.[status.model.id]);
  return (
    <>
      <Group>
        <ModelList compact offering={awaitsDownload(status)} />
      </Group>
      <p className="onb-model-line" aria-live="polite">
        {status.model.state === "loading" && <Spinner />}
        <span>Model: </span>
        <Badge tone={badge.tone}>{badge.text}</Badge>
        {downloading && <span> — you can continue while it downloads.</span>}
      </p>
    </>
  );
}

function ShortcutStep({ status }) {
  return (
    <>
      <div className="onb-keys">
        <Keys shortcut={status.shortcut} big />
      </div>
      <Group>
        <ShortcutRows />
      </Group>
      {status.hotkey.message && <p className="hv-error onb-note">{status.hotkey.message}</p>}
    </>
  );
}

function PracticeStep({ status, text, setText, heard }) {
  const box = useRef(null);
  useEffect(() => box.current?.focus(), []);
  const hold = status.shortcut_mode !== "toggle";
  let note = null;
  if (status.model.state !== "ready") {
    note = `The speech model isn't ready yet (${modelBadge(status).text}).`;
  } else if (!status.hotkey.active) {
    note = status.hotkey.message ?? "The shortcut isn't listening.";
  }
  let heardLine = null;
  if (status.phase === "recording") {
    heardLine = (
      <Badge tone="red" dot>
        Listening…
      </Badge>
    );
  } else if (status.phase === "processing") {
    heardLine = (
      <Badge tone="amber">
        <Spinner /> Transcribing…
      </Badge>
    );
  } else if (heard !== null) {
    heardLine = (
      <span className="onb-heard">
        <Icon name="check" /> Heard: “{heard}”
      </span>
    );
  }
  return (
    <>
      {note && (
        <p className="onb-note onb-warn">
          <Icon name="alert" size={16} />
          <span>{note}</span>
        </p>
      )}
      <textarea
        ref={box}
        className="practice-box"
        aria-label="Practice box"
        rows={3}
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder={`${hold ? "Hold" : "Press"} ${shortcutLabel(status.shortcut)} and speak…`}
      />
      <div className="onb-heard-line" aria-live="polite">
        {heardLine}
      </div>
    </>
  );
}

export function Onboarding({ onDone }) {
  const status = useStatus();
  const { replace } = useSettings();
  const [index, setIndex] = useState(0);
  const [practice, setPractice] = useState("");
  const [heard, setHeard] = useState(null);
  const [finishing, setFinishing] = useState(false);
  const step = STEPS[index];
  const hold = status.shortcut_mode !== "toggle";
  const card = useRef(null);

  useEvent("dictation", (payload) => setHeard(payload?.text ?? ""));

  // A new step starts at its title, for the keyboard and the screen reader alike
  // (the practice step focuses its text box instead).
  const lastStep = useRef(step);
  useEffect(() => {
    if (lastStep.current !== step && step !== "practice") card.current?.focus();
    lastStep.current = step;
  }, [step]);

  const finish = () => {
    if (finishing) return;
    setFinishing(true);
    // Setup ends on the page either way; a failed save only means the next start asks again.
    pageApi
      .completeOnboarding()
      .then(replace, () => {})
      .finally(() => {
        setFinishing(false);
        onDone();
      });
  };
  const next = () => (index === STEPS.length - 1 ? finish() : setIndex(index + 1));

  const views = {
    welcome: {
      title: "Welcome to Quelvorant",
      text: "Dictation for every app on this PC. Hold a shortcut, speak, let go — your words appear wherever the cursor is.",
      body: <Welcome />,
      main: "Get started",
    },
    microphone: {
      title: "Choose your microphone",
      text: "Pick the microphone to dictate with and press Test: the bar should move when you talk.",
      body: (
        <Group>
          <MicrophoneRow />
        </Group>
      ),
      main: "Continue",
    },
    model: {
      title: "Download the speech model",
      text: (
        <>
          Quelvorant recognises speech on this PC with a model you download once. <OfferedModels /> You can choose
          another in Speech model later.
        </>
      ),
      body: <ModelStep status={status} />,
      main: "Continue",
      primary: !awaitsDownload(status),
    },
    shortcut: {
      title: "Your dictation shortcut",
      text: hold
        ? "Hold it while you speak and let go to finish. Tap it twice quickly to dictate hands-free."
        : "Press it to start and again to finish.",
      body: <ShortcutStep status={status} />,
      main: "Continue",
    },
    practice: {
      title: "Try it",
      text: (
        <>
          Click in the box, then {hold ? "hold" : "press"} <b>{shortcutLabel(status.shortcut)}</b> and say: “Quelvorant
          works on Windows.”
        </>
      ),
      body: <PracticeStep status={status} text={practice} setText={setPractice} heard={heard} />,
      main: heard !== null ? "Finish" : "Finish setup",
    },
  };
  const view = views[step];
  const canSkip = step !== "welcome" && step !== "practice";

  return (
    <main className="onboarding">
      <div className="onb-column">
        <StepMarks index={index} />
        <section className="onb-card" aria-labelledby="onb-title">
          {step === "welcome" && <img className="onb-icon" src={icon} width="64" height="64" alt="" />}
          <h1 id="onb-title" className="onb-title" tabIndex={-1} ref={card}>
            {view.title}
          </h1>
          <p className="onb-text">{view.text}</p>
          <div className="onb-body">{view.body}</div>
          <div className="onb-actions">
            {index > 0 && (
              <Button kind="ghost" onClick={() => setIndex(index - 1)}>
                Back
              </Button>
            )}
            <span className="onb-spacer" />
            {canSkip && (
              <Button kind="ghost" onClick={finish} disabled={finishing}>
                Skip setup
              </Button>
            )}
            <Button kind={view.primary === false ? undefined : "primary"} onClick={next} disabled={finishing}>
              {view.main}
            </Button>
          </div>
        </section>
      </div>
    </main>
  );
}
