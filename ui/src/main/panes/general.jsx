// General: how a dictation starts (shortcut and mode), what it listens with,
// how it sounds, and whether the program starts at login.
import { useEffect, useRef, useState } from "react";
import { errorText, pageApi, useEvent, useSettings } from "../../shared/index.js";
import { useStatus } from "../stores.jsx";
import { Button, Group, Keys, PaneTitle, Row, Segmented, Switch, useFocusReturn } from "../blocks.jsx";
import { MicrophoneBanner } from "./mic_banner.jsx";
import { shortcutLabel } from "./home.jsx";
import { createKeyTracker, finished, isModifierOnly, trackKey, virtualKey } from "../keys.js";
import "./general.css";

// The native recorder announces itself with an event; if that is slow, the page
// starts listening anyway after this long.
const PROMPT_DELAY_MS = 300;

const ignore = () => {};

// Said with the key caps' names: "Shortcut set to Right Ctrl.", not "RightCtrl".
function shortcutSet(shortcut) {
  return { text: `Shortcut set to ${shortcutLabel(shortcut)}.`, tone: "ok" };
}

function Message({ message }) {
  if (!message) return null;
  const tone = message.tone === "error" ? "msg-error" : message.tone === "ok" ? "msg-ok" : undefined;
  return <span className={tone}>{message.text}</span>;
}

// The page's half of recording a shortcut: the native hook records too, and
// whichever outcome reaches the program first wins.
function useShortcutRecorder(update) {
  const [recording, setRecording] = useState(false);
  const [prompt, setPrompt] = useState(false);
  const [live, setLive] = useState("");
  const [message, setMessage] = useState(null);
  const recordingRef = useRef(false);
  const promptRef = useRef(false);
  const trackerRef = useRef(null);
  const timerRef = useRef(null);

  const showPrompt = () => {
    if (!recordingRef.current || promptRef.current) return;
    promptRef.current = true;
    // Keys already down before this moment belong to the native recorder only.
    trackerRef.current = createKeyTracker();
    setPrompt(true);
  };

  const settle = (nextMessage) => {
    setMessage(nextMessage);
    setPrompt(false);
    setRecording(false);
  };

  // The recording is over: keys still held are swallowed until they are let go.
  const stop = () => {
    clearTimeout(timerRef.current);
    recordingRef.current = false;
    promptRef.current = false;
    const tracker = trackerRef.current;
    if (tracker) {
      tracker.decided = true;
      if (finished(tracker)) trackerRef.current = null;
    }
  };

  const ended = async (reply) => {
    stop();
    if (reply && typeof reply.chord === "string") {
      const problem = await update({ shortcut: reply.chord });
      settle(problem ? { text: problem, tone: "error" } : shortcutSet(reply.chord));
    } else if (reply?.kept === "timeout") {
      settle({ text: "Nothing pressed — kept the current shortcut.", tone: "info" });
    } else {
      settle({ text: "Kept the current shortcut.", tone: "info" });
    }
  };

  const failed = (e) => {
    stop();
    settle({ text: errorText(e), tone: "error" });
  };

  const record = () => {
    if (recordingRef.current) return;
    setMessage(null);
    setLive("");
    setPrompt(false);
    setRecording(true);
    recordingRef.current = true;
    promptRef.current = false;
    trackerRef.current = null;
    clearTimeout(timerRef.current);
    timerRef.current = setTimeout(showPrompt, PROMPT_DELAY_MS);
    pageApi.recordShortcut().then(ended, failed);
  };

  const cancel = () => {
    pageApi.cancelRecordShortcut().catch(ignore);
  };

  useEvent("shortcut-recording-live", () => showPrompt());
  useEvent("shortcut-recording", (payload) => {
    if (recordingRef.current && typeof payload?.chord === "string") setLive(payload.chord);
  });

  useEffect(() => {
    const onKey = (e) => {
      const tracker = trackerRef.current;
      const down = e.type === "keydown";
      if (down && recordingRef.current && !(tracker && tracker.decided)) e.preventDefault();
      if (!tracker) return;
      const vk = virtualKey(e);
      if (vk === null) return;
      const result = trackKey(tracker, { down, vk, repeat: e.repeat });
      if (result.swallow) {
        e.preventDefault();
        e.stopPropagation();
      }
      if (result.progress !== undefined) setLive(result.progress);
      if (result.outcome) pageApi.finishRecordShortcutFromPage(result.outcome).catch(ignore);
      if (!recordingRef.current && finished(tracker)) trackerRef.current = null;
    };
    const leave = () => {
      trackerRef.current = null;
      if (recordingRef.current) pageApi.cancelRecordShortcut().catch(ignore);
    };
    const onVisibility = () => {
      if (document.visibilityState === "hidden") leave();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("keyup", onKey, true);
    window.addEventListener("blur", leave);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("keyup", onKey, true);
      window.removeEventListener("blur", leave);
      document.removeEventListener("visibilitychange", onVisibility);
      clearTimeout(timerRef.current);
      // Leaving the pane ends a recording the user can no longer see.
      if (recordingRef.current) pageApi.cancelRecordShortcut().catch(ignore);
    };
  }, []);

  return { recording, prompt, live, message, setMessage, record, cancel };
}

function ShortcutTyping({ initial, update, onMessage, onClose }) {
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);

  const save = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const canonical = await pageApi.validateShortcut(text);
      const warning = await update({ shortcut: canonical });
      onMessage(warning ? { text: warning, tone: "error" } : shortcutSet(canonical));
      onClose();
    } catch (e) {
      onMessage({ text: errorText(e), tone: "error" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="shortcut-typing"
      onSubmit={(e) => {
        e.preventDefault();
        save();
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onClose();
        }
      }}
    >
      <input
        className="field shortcut-input"
        aria-label="Shortcut"
        value={text}
        autoFocus
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
      />
      <Button kind="primary" type="submit" disabled={busy}>
        Save
      </Button>
      <Button kind="ghost" onClick={onClose}>
        Cancel
      </Button>
    </form>
  );
}

function RecordingPrompt({ prompt, live }) {
  if (!prompt) return <span className="recording-wait" aria-hidden="true" />;
  return (
    <span className="recording-prompt" aria-live="polite">
      <span>Press the keys you want now… (Esc cancels)</span>
      {live ? (
        <span className="recording-live">
          <Keys shortcut={live} />
          {isModifierOnly(live) ? <span className="recording-release">— release to set</span> : null}
        </span>
      ) : null}
    </span>
  );
}

export function ShortcutRows() {
  const { settings, update } = useSettings();
  const recorder = useShortcutRecorder(update);
  const [typing, setTyping] = useState(false);
  const [modeError, setModeError] = useState(null);
  const recordButton = useRef(null);
  const typeButton = useRef(null);
  const descBox = useRef(null);
  useFocusReturn(recorder.recording, recordButton, descBox);
  useFocusReturn(typing, typeButton, descBox);
  // Every key goes to the recording, Enter and Space included (the native hook
  // swallows them before the page could), so no button may hold the focus: it
  // waits on the prompt, where Escape cancels. Cancel is there for the mouse.
  useEffect(() => {
    if (recorder.recording) descBox.current?.focus();
  }, [recorder.recording]);

  let shortcutControl;
  if (recorder.recording) {
    shortcutControl = (
      <Button className="recording-cancel" onClick={recorder.cancel}>
        Cancel
      </Button>
    );
  } else if (typing) {
    shortcutControl = (
      <ShortcutTyping
        initial={settings.shortcut}
        update={update}
        onMessage={recorder.setMessage}
        onClose={() => setTyping(false)}
      />
    );
  } else {
    shortcutControl = (
      <span className="shortcut-control">
        <Keys shortcut={settings.shortcut} />
        <Button
          ref={recordButton}
          icon="keyboard"
          onClick={() => {
            recorder.record();
          }}
        >
          Record
        </Button>
        <Button
          ref={typeButton}
          kind="ghost"
          onClick={() => {
            // What an earlier recording or typing said no longer applies.
            recorder.setMessage(null);
            setTyping(true);
          }}
        >
          Type
        </Button>
      </span>
    );
  }

  const shortcutDesc = recorder.recording ? (
    <RecordingPrompt prompt={recorder.prompt} live={recorder.live} />
  ) : recorder.message ? (
    <span aria-live="polite">
      <Message message={recorder.message} />
    </span>
  ) : (
    "A modifier on its own works too, like Right Ctrl."
  );

  const hold = settings.shortcut_mode !== "toggle";
  const modeDesc = modeError ? (
    <span className="msg-error">{modeError}</span>
  ) : hold ? (
    "Hold the shortcut while you speak; let go to finish. Tap it twice quickly to keep recording hands-free, then press it again to finish."
  ) : (
    "Press the shortcut to start, and again to finish."
  );

  return (
    <>
      <Row
        label="Dictation shortcut"
        desc={
          <div
            ref={descBox}
            className={recorder.recording ? "shortcut-desc recording" : "shortcut-desc"}
            tabIndex={recorder.recording ? -1 : undefined}
          >
            {shortcutDesc}
          </div>
        }
        control={shortcutControl}
      />
      <Row
        label="Mode"
        desc={modeDesc}
        control={
          <Segmented
            label="Mode"
            options={[
              { value: "hold", label: "Hold" },
              { value: "toggle", label: "Toggle" },
            ]}
            value={settings.shortcut_mode}
            onChange={async (value) => setModeError(await update({ shortcut_mode: value }))}
          />
        }
      />
    </>
  );
}

function microphoneDescription({ error, testing, peak, list }) {
  if (error) return <span className="msg-error">{error}</span>;
  if (testing) return peak > 0.15 ? <span className="msg-ok">It hears you.</span> : "Say something…";
  if (list.length === 0) return "No microphones listed yet — Quelvorant uses the Windows default.";
  return "Used only while you dictate.";
}

export function MicrophoneRow() {
  const { settings, update } = useSettings();
  const [list, setList] = useState([]);
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const [peak, setPeak] = useState(0);
  const [error, setError] = useState(null);
  const peakRef = useRef(0);

  const fetchList = () => {
    pageApi.microphones().then(
      (entries) => setList(Array.isArray(entries) ? entries : []),
      () => setList([]),
    );
  };

  useEffect(() => {
    fetchList();
    return () => {
      pageApi.micTest(false).catch(ignore);
    };
  }, []);

  useEvent("mic-level", (value) => {
    const next = Number(value) || 0;
    peakRef.current = Math.max(peakRef.current * 0.97, next);
    setLevel(next);
    setPeak(peakRef.current);
  });
  useEvent("mic-test-error", (text) => {
    setError(errorText(text));
    setTesting(false);
  });
  useEvent("mic-test-stopped", () => {
    setTesting(false);
    setLevel(0);
  });

  const stopTest = () => {
    pageApi.micTest(false).catch(ignore);
    setTesting(false);
    setLevel(0);
  };

  const toggleTest = () => {
    setError(null);
    if (testing) {
      stopTest();
      return;
    }
    peakRef.current = 0;
    setPeak(0);
    setTesting(true);
    pageApi.micTest(true).catch((e) => {
      setError(errorText(e));
      setTesting(false);
    });
  };

  const choose = async (value) => {
    if (testing) stopTest();
    const problem = await update({ microphone: value === "" ? null : value });
    if (problem) setError(problem);
  };

  const saved = settings.microphone;
  const defaultEntry = list.find((entry) => entry.is_default);
  const savedMissing = typeof saved === "string" && saved !== "" && !list.some((entry) => entry.id === saved);
  const fill = testing ? Math.min(100, Math.max(0, level * 100)) : 0;

  return (
    <Row label="Microphone" stack desc={<span aria-live="polite">{microphoneDescription({ error, testing, peak, list })}</span>}>
      <div className="mic-control">
        <div className="mic-select-column">
          <select
            className="field mic-select"
            aria-label="Microphone"
            value={saved ?? ""}
            onFocus={fetchList}
            onChange={(e) => choose(e.target.value)}
          >
            <option value="">{defaultEntry ? `Windows default (${defaultEntry.name})` : "Windows default"}</option>
            {savedMissing ? <option value={saved}>Saved microphone (not connected)</option> : null}
            {list.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
          <div className={testing ? "mic-meter testing" : "mic-meter"} aria-hidden="true">
            <div className="mic-meter-fill" style={{ width: `${fill}%` }} />
          </div>
        </div>
        <Button icon={testing ? "x" : "mic"} onClick={toggleTest}>
          {testing ? "Stop" : "Test"}
        </Button>
      </div>
    </Row>
  );
}

const CUES = [
  ["start", "Start"],
  ["stop", "Stop"],
  ["done", "Done"],
];

// A set the list does not (yet) name shows by its id: "wood" as Wood.
function storedSetName(id) {
  return id.charAt(0).toUpperCase() + id.slice(1);
}

function SoundRows() {
  const { settings, update } = useSettings();
  const [sets, setSets] = useState([]);
  const [dragged, setDragged] = useState(null);
  const [problem, setProblem] = useState(null);
  // The slider's value while it differs from the stored one, for listeners set up earlier.
  const draggedRef = useRef(null);

  useEffect(() => {
    pageApi.soundSets().then(
      (entries) => setSets(Array.isArray(entries) ? entries : []),
      () => setSets([]),
    );
  }, []);

  // A stored volume, from this pane's save or from elsewhere, wins over the slider.
  useEffect(() => {
    draggedRef.current = null;
    setDragged(null);
  }, [settings.sound_volume]);

  const setId = settings.sound_set;
  const chosen = sets.find((entry) => entry.id === setId);
  const volume = dragged ?? settings.sound_volume;

  const drag = (value) => {
    draggedRef.current = value;
    setDragged(value);
  };

  const commitVolume = async (withCue) => {
    const value = draggedRef.current;
    if (value === null) return;
    draggedRef.current = null;
    if (withCue) pageApi.previewSound(setId, "start", value).catch(ignore);
    setProblem(await update({ sound_volume: value }));
  };

  const soundsDesc = problem ? (
    <span className="msg-error">{problem}</span>
  ) : setId === "none" ? (
    "No sounds."
  ) : (
    chosen?.summary || "Feedback when recording starts, stops and the text lands."
  );
  const noDone = chosen ? chosen.has_done === false : false;

  return (
    <>
      <Row
        label="Sounds"
        desc={soundsDesc}
        control={
          <select
            className="field"
            aria-label="Sounds"
            value={setId}
            onChange={async (e) => setProblem(await update({ sound_set: e.target.value }))}
          >
            <option value="none">None</option>
            {/* The stored set shows from the start, also while the list is missing. */}
            {setId !== "none" && !chosen && <option value={setId}>{storedSetName(setId)}</option>}
            {sets.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {entry.name}
              </option>
            ))}
          </select>
        }
      />
      {setId === "none" ? null : (
        <>
          <Row
            label="Preview"
            desc={noDone ? "Thock has no done sound: the key's upstroke already says finished." : null}
            control={
              <span className="preview-buttons">
                {CUES.map(([cue, label]) => (
                  <Button
                    key={cue}
                    icon="play"
                    aria-label={`${label} sound`}
                    disabled={cue === "done" && noDone}
                    onClick={() => pageApi.previewSound(setId, cue, volume).catch(ignore)}
                  >
                    {label}
                  </Button>
                ))}
              </span>
            }
          />
          <Row
            label="Volume"
            control={
              <span className="volume-control">
                <input
                  type="range"
                  className="volume-slider"
                  aria-label="Volume"
                  min={0}
                  max={1}
                  step={0.05}
                  value={volume}
                  style={{ "--fill": `${Math.round(volume * 100)}%` }}
                  onChange={(e) => drag(Number(e.target.value))}
                  onPointerDown={() => {
                    // The pointer may be let go outside the slider.
                    window.addEventListener("pointerup", () => commitVolume(true), { once: true });
                  }}
                  onKeyUp={() => commitVolume(false)}
                />
                <span className="volume-value">{Math.round(volume * 100)}%</span>
              </span>
            }
          />
        </>
      )}
    </>
  );
}

function StartupRow() {
  const { settings, update } = useSettings();
  const [note, setNote] = useState(null);
  return (
    <Row
      label="Launch at login"
      desc={note ? <span className="msg-error">{note}</span> : "Start Quelvorant in the tray when you sign in to Windows."}
      control={
        <Switch
          label="Launch at login"
          on={settings.launch_at_login}
          onChange={async (on) => setNote(await update({ launch_at_login: on }))}
        />
      }
    />
  );
}

export function GeneralPane() {
  const status = useStatus();
  return (
    <div className="pane general-pane">
      <PaneTitle title="General" sub="How you start a dictation, what it listens with, and how it sounds." />
      {status.microphone_blocked ? <MicrophoneBanner /> : null}
      <Group title="Shortcut" foot="Esc while recording cancels the dictation.">
        <ShortcutRows />
      </Group>
      <Group title="Microphone">
        <MicrophoneRow />
      </Group>
      <Group title="Sounds">
        <SoundRows />
      </Group>
      <Group title="Startup">
        <StartupRow />
      </Group>
    </div>
  );
}
