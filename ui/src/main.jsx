import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./main/App.jsx";
import { disableBrowserChrome } from "./shared/index.js";
import "./main.css";

disableBrowserChrome();
createRoot(document.getElementById("root")).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
