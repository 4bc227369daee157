import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { disableBrowserChrome, errorText, pageApi, useEvent } from "./shared/index.js";
import icon from "./assets/icon.png";
import "./main.css";

function modelState(model) {
  return model.state === "ready" ? `ready (${model.backend})` : model.state.replace("_", " ");
}

function StatusCard({ status }) {
  const rows = [
    ["Phase", status.phase],
    ["Speech model", `${status.model_name} — ${modelState(status.model)}`],
    ["Shortcut", `${status.shortcut} (${status.shortcut_mode})`],
    ["Shortcut listener", status.hotkey.active ? "active" : status.hotkey.message ?? "inactive"],
  ];
  return (
    <dl className="status" data-phase={status.phase}>
      {rows.map(([label, value]) => (
        <div className="status-row" key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function App() {
  const [status, setStatus] = useState(null);
  const [error, setError] = useState(null);

  useEffect(() => {
    pageApi.status().then(setStatus, (e) => setError(errorText(e)));
  }, []);
  useEvent("status", setStatus);

  return (
    <main className="frame">
      <header className="brand">
        <img src={icon} width="30" height="30" alt="" />
        <span className="brand-name">Quelvorant</span>
        <span className="brand-sub">for Windows</span>
      </header>
      {status ? (
        <StatusCard status={status} />
      ) : error ? (
        <p className="error">{error}</p>
      ) : (
        <p className="empty">Starting Quelvorant…</p>
      )}
    </main>
  );
}

disableBrowserChrome();
createRoot(document.getElementById("root")).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
