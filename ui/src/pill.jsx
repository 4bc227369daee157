import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { disableBrowserChrome, errorText, pageApi, useEvent } from "./shared/index.js";
import "./pill.css";

const labels = { idle: "Ready", recording: "Recording", processing: "Transcribing" };

function Pill() {
  const [phase, setPhase] = useState(null);
  const [error, setError] = useState(null);

  useEffect(() => {
    pageApi.status().then((status) => setPhase(status.phase), (e) => setError(errorText(e)));
  }, []);
  useEvent("status", (status) => setPhase(status.phase));

  const text = error ?? (phase ? labels[phase] ?? phase : "…");
  return (
    <div className="pill-row">
      <div className="capsule" role="status" aria-live="polite" data-phase={phase ?? ""}>
        {text}
      </div>
    </div>
  );
}

disableBrowserChrome();
createRoot(document.getElementById("pill-root")).render(
  <StrictMode>
    <Pill />
  </StrictMode>,
);
