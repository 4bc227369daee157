import { useState } from "react";
import { Banner, Button } from "../blocks.jsx";
import { errorText, pageApi } from "../../shared/index.js";

const PRIVACY_PAGE = "ms-settings:privacy-microphone";

// Shown while Windows denies desktop apps the microphone: recording would only
// capture silence, so say where the switch is.
export function MicrophoneBanner() {
  const [error, setError] = useState(null);
  const open = () => {
    setError(null);
    pageApi.openLink(PRIVACY_PAGE).catch((e) => setError(errorText(e)));
  };
  return (
    <Banner tone="red" icon="mic" actions={<Button onClick={open}>Open settings</Button>}>
      Windows is blocking the microphone, so dictation would record silence. In Settings → Privacy (Windows
      10) or Privacy &amp; security (Windows 11) → Microphone, turn on <b>Microphone access</b> and{" "}
      <b>Let desktop apps access your microphone</b>.
      {error && <span className="banner-error"> {error}</span>}
    </Banner>
  );
}
