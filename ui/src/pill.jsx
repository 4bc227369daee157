import { StrictMode, useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { disableBrowserChrome, pageApi, useEvent } from "./shared/index.js";
import { capsuleLabel, capsuleWidth, isNotice } from "./pill/geometry.js";
import { changeLayers, initialLayers, LAYER_FADE_MS, settleLayers } from "./pill/layers.js";
import { FrameGate, SPINNER_AFTER_MS, stepMeter, waveBars, waveRunning } from "./pill/bars.js";
import "./pill.css";

const ignore = () => {};
const HIDDEN = { kind: "hidden" };
const KINDS = new Set(["hidden", "recording", "processing", "error", "info"]);

// Runs draw(now) on animation frames, at most one per frame interval, for as long as
// `running` holds; draw returns false to end the loop after its frame.
function useFrames(running, draw) {
  useEffect(() => {
    if (!running) return undefined;
    const gate = new FrameGate();
    let id = 0;
    const frame = (now) => {
      id = 0;
      if (gate.take(now) && draw(now) === false) return;
      id = requestAnimationFrame(frame);
    };
    id = requestAnimationFrame(frame);
    return () => {
      if (id) cancelAnimationFrame(id);
    };
    // draw reads only refs, so one loop serves the layer's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running]);
}

function Meter({ level, leaving }) {
  const bars = useRef([]);
  const heights = useRef(null);
  useFrames(!leaving, (now) => {
    heights.current = stepMeter(heights.current, now / 1000, level.current);
    heights.current.forEach((h, i) => {
      const bar = bars.current[i];
      if (bar) bar.style.height = `${h}px`;
    });
  });
  return (
    <div className="meter">
      {Array.from({ length: 9 }, (_, i) => (
        <i key={i} ref={(el) => (bars.current[i] = el)} />
      ))}
    </div>
  );
}

function Wave({ leaving }) {
  const bars = useRef([]);
  const start = useRef(performance.now());
  const [spun, setSpun] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSpun(true), Math.max(0, SPINNER_AFTER_MS - (performance.now() - start.current)));
    return () => clearTimeout(timer);
  }, []);
  useFrames(!leaving, (now) => {
    const elapsed = Math.max(0, now - start.current);
    waveBars(elapsed / 1000).forEach(({ height, opacity }, i) => {
      const bar = bars.current[i];
      if (!bar) return;
      bar.style.height = `${height}px`;
      bar.style.opacity = String(opacity);
    });
    return waveRunning(elapsed);
  });
  return (
    <div className={spun ? "working spun" : "working"}>
      <div className="wave">
        {Array.from({ length: 5 }, (_, i) => (
          <i key={i} ref={(el) => (bars.current[i] = el)} />
        ))}
      </div>
      <svg className="spinner" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
        <circle cx="7" cy="7" r="6" />
      </svg>
    </div>
  );
}

function Notice({ state }) {
  const error = state.kind === "error";
  return (
    <div className="notice">
      <svg className={error ? "glyph error" : "glyph info"} width="13" height="13" viewBox="0 0 13 13" aria-hidden="true">
        <circle cx="6.5" cy="6.5" r="6.5" />
        {error ? (
          <path d="M6.5 3.2v4.1M6.5 9.5v.05" />
        ) : (
          <path d="M6.5 5.9v3.9M6.5 3.5v.05" />
        )}
      </svg>
      <span className="message ellipsis">{state.message}</span>
    </div>
  );
}

function Layer({ layer, level }) {
  const { state, entering, leaving } = layer;
  let body = null;
  if (state.kind === "recording") body = <Meter level={level} leaving={leaving} />;
  else if (state.kind === "processing") body = <Wave leaving={leaving} />;
  else if (isNotice(state)) body = <Notice state={state} />;
  if (!body) return null;
  const className = `layer${entering ? " entering" : ""}${leaving ? " leaving" : ""}`;
  return (
    <div className={className} data-layer={layer.key}>
      {body}
    </div>
  );
}

function Chip({ kind, label, on, onPress, children }) {
  return (
    <button
      type="button"
      className={`chip ${kind}`}
      title={label}
      aria-label={label}
      tabIndex={-1}
      disabled={!on}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onPress}
    >
      {children}
    </button>
  );
}

function Pill() {
  const [state, setState] = useState(HIDDEN);
  const [hover, setHover] = useState(false);
  const [canFinish, setCanFinish] = useState(false);
  const [layers, setLayers] = useState(initialLayers);
  const eventCame = useRef(false);
  const level = useRef(0);

  const show = (next) => {
    if (!next || !KINDS.has(next.kind)) return;
    setState(next);
    if (next.kind === "recording") setCanFinish(next.can_finish === true);
    else setHover(false);
    setLayers((present) => changeLayers(present, next));
  };

  // Subscribed before the first question, so no state falls between the answer and the events.
  useEvent("pill-state", (next) => {
    eventCame.current = true;
    show(next);
  });
  useEvent("pill-hover", (on) => setHover(on === true));
  useEvent("pill-level", (value) => {
    level.current = typeof value === "number" ? value : 0;
  });

  useEffect(() => {
    pageApi.pillState().then((answer) => {
      if (!eventCame.current) show(answer);
    }, ignore);
  }, []);

  useEffect(() => {
    if (!layers.some((layer) => layer.leaving || layer.entering)) return undefined;
    const timer = setTimeout(() => setLayers(settleLayers), LAYER_FADE_MS);
    return () => clearTimeout(timer);
  }, [layers]);

  if (state.kind === "hidden") return null;

  const chipsOn = state.kind === "recording" && hover;
  const pressed = () => pageApi.pillClicked().catch(ignore);
  return (
    <div
      className={chipsOn ? "pill-row hovered" : "pill-row"}
      style={{ width: `${capsuleWidth(state)}px` }}
      data-kind={state.kind}
      onPointerDown={pressed}
    >
      <Chip kind="discard" label="Discard" on={chipsOn} onPress={() => pageApi.cancelDictation().catch(ignore)}>
        <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
          <path d="M7 7l6 6M13 7l-6 6" />
        </svg>
      </Chip>
      <div className="capsule" role="status" aria-live="polite" aria-label={capsuleLabel(state)}>
        {layers.map((layer) => (
          <Layer key={layer.id} layer={layer} level={level} />
        ))}
      </div>
      {canFinish && (
        <Chip kind="finish" label="Finish and transcribe" on={chipsOn} onPress={() => pageApi.finishDictation().catch(ignore)}>
          <svg width="20" height="20" viewBox="0 0 20 20" aria-hidden="true">
            <path d="M6.4 10.3l2.5 2.5 4.8-5.4" />
          </svg>
        </Chip>
      )}
    </div>
  );
}

disableBrowserChrome();
createRoot(document.getElementById("pill-root")).render(
  <StrictMode>
    <Pill />
  </StrictMode>,
);
