// Placeholder until the pane's own version lands.
import { Button, PaneTitle } from "../blocks.jsx";

export function Onboarding({ onDone }) {
  return (
    <div className="onboarding">
      <PaneTitle title="Welcome to Quelvorant" />
      <Button kind="primary" onClick={onDone}>
        Continue
      </Button>
    </div>
  );
}
