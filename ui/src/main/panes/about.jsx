// Placeholder until the pane's own version lands.
import { PaneTitle } from "../blocks.jsx";

export function AboutPane() {
  return <PaneTitle title="About" />;
}
