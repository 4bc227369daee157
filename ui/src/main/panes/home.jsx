// Placeholder until the pane's own version lands.
import { PaneTitle } from "../blocks.jsx";

export function HomePane() {
  return <PaneTitle title="Home" />;
}
