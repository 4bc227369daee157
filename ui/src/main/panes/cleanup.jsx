import { useState } from "react";
import { useSettings } from "../../shared/index.js";
import { Group, PaneTitle, Row, Segmented } from "../blocks.jsx";
import "./models.css";

const MODES = [
  { value: "basic", label: "Basic" },
  { value: "exact", label: "Exact" },
];

const MODE_TEXT = {
  basic:
    "Drops fillers (um, uh), fixes punctuation and capitals, writes decimals and numbered steps as digits (“step three” → step 3), turns spoken lists into lists, applies your corrections and snippets, and follows “scratch that” and a closing “press enter”. Deterministic and instant.",
  exact: "Your words exactly as recognised, trimmed. Nothing is rewritten.",
};

const EMOJI = [
  { value: "never", label: "Never" },
  { value: "whenSpoken", label: "When spoken" },
  { value: "expressive", label: "Expressive" },
];

const EMOJI_TEXT = {
  never: "Spoken emoji names stay words.",
  whenSpoken:
    "Say “thumbs up” or “fire emoji” and get 👍 or 🔥. Everyday words like “fire” stay words unless you say “emoji”.",
  expressive:
    "The same as When spoken in Basic cleanup; Lumeric, when it arrives, may also add emoji where they fit.",
};

const EMOJI_IN_EXACT = "Off in Exact mode, which writes your words as recognised: spoken emoji names stay words.";

// A setting's row description with the error of its last failed save under it.
function Described({ text, error }) {
  return (
    <>
      {text}
      {error && <span className="field-error">{error}</span>}
    </>
  );
}

function useSaved(update) {
  const [error, setError] = useState(null);
  const save = async (patch) => {
    setError(null);
    setError(await update(patch));
  };
  return [error, save];
}

export function CleanupPane() {
  const { settings, update } = useSettings();
  const [modeError, saveMode] = useSaved(update);
  const [emojiError, saveEmoji] = useSaved(update);
  const exact = settings.cleanup_mode === "exact";

  return (
    <>
      <PaneTitle title="Cleanup" sub="What happens to your words between the speech model and your cursor." />
      <Group
        title="Mode"
        foot="Lumeric — an on-device language model that resolves self-corrections and rewrites for tone — is coming to Windows."
      >
        <Row
          label="Cleanup"
          desc={<Described text={MODE_TEXT[settings.cleanup_mode]} error={modeError} />}
          control={
            <Segmented
              label="Cleanup"
              options={MODES}
              value={settings.cleanup_mode}
              onChange={(cleanup_mode) => saveMode({ cleanup_mode })}
            />
          }
        />
      </Group>
      <Group title="Emoji">
        <Row
          label="Emoji"
          desc={<Described text={exact ? EMOJI_IN_EXACT : EMOJI_TEXT[settings.emoji_policy]} error={emojiError} />}
          control={
            // Exact mode never rewrites, so the policy has nothing to act on there
            // and no choice shows as made.
            <fieldset className="plain-fieldset" disabled={exact}>
              <Segmented
                label="Emoji"
                options={EMOJI}
                value={exact ? null : settings.emoji_policy}
                onChange={(emoji_policy) => saveEmoji({ emoji_policy })}
              />
            </fieldset>
          }
        />
      </Group>
    </>
  );
}
