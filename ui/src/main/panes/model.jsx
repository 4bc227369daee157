// Placeholder until the pane's own version lands.
import { PaneTitle } from "../blocks.jsx";

export function ModelPane() {
  return <PaneTitle title="Speech model" />;
}

export function ModelList() {
  return null;
}
