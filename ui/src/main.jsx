import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./main/App.jsx";
import { keepFocusInPage, pressButtonsOnce, showTabbedBoxesWhole } from "./main/focus.js";
import { disableBrowserChrome } from "./shared/index.js";
import "./main.css";

disableBrowserChrome();
keepFocusInPage();
showTabbedBoxesWhole();
pressButtonsOnce();
createRoot(document.getElementById("root")).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
