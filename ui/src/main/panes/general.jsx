// Placeholder until the pane's own version lands.
import { PaneTitle } from "../blocks.jsx";

export function GeneralPane() {
  return <PaneTitle title="General" />;
}

export function ShortcutRows() {
  return null;
}

export function MicrophoneRow() {
  return null;
}
