// Placeholder until the pane's own version lands.
import { PaneTitle } from "../blocks.jsx";

export function DictionaryPane() {
  return <PaneTitle title="Dictionary" />;
}

export function CorrectionsPane() {
  return <PaneTitle title="Corrections" />;
}

export function SnippetsPane() {
  return <PaneTitle title="Snippets" />;
}
