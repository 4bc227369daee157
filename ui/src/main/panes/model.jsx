import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, formatBytes, languageName, pageApi, useEvent, useSettings } from "../../shared/index.js";
import { Badge, Banner, Button, ConfirmButton, Group, PaneTitle, Progress, Row, useFocusKeeper } from "../blocks.jsx";
import { useStatus } from "../stores.jsx";
import {
  detailsLine,
  displayName,
  downloadLabel,
  hasPart,
  languageRow,
  modelBadges,
  offerText,
  primaryDownload,
  progressText,
  progressValue,
  selectorState,
  selectsAfterDownload,
  shownModels,
  singleLanguageText,
  UNAVAILABLE_REASON,
  unavailable,
  withDownloadResult,
  withProgress,
} from "./model_logic.js";
import "./models.css";

// Each component that shows models keeps its own copy of the list: fetched when
// shown, patched by progress, fetched again when a download ends or the status moves.
export function useModelList(onFinished) {
  const [models, setModels] = useState(null);
  const shown = useRef(false);
  const latestFetch = useRef(0);

  const refresh = useCallback(() => {
    const fetch = ++latestFetch.current;
    return pageApi.models().then(
      (list) => {
        // Replies may come back out of order; only the newest fetch counts.
        if (shown.current && fetch === latestFetch.current) setModels(list);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    shown.current = true;
    refresh();
    return () => {
      shown.current = false;
    };
  }, [refresh]);

  useEvent("download-progress", (p) => setModels((list) => withProgress(list, p)));
  useEvent("download-finished", (p) => {
    onFinished?.(p);
    refresh();
  });
  useEvent("status", () => refresh());
  return { models, refresh };
}

function ModelCard({ model, compact, primary, error, act, select, forgetError }) {
  const name = displayName(model.name);
  const selector = selectorState(model);
  const download = model.download;
  // Use, Discard, Delete and a download's end take the focused button away: the
  // focus goes to the card's first control instead.
  const card = useRef(null);
  const keepFocus = useFocusKeeper(
    () =>
      card.current?.querySelector(".model-controls button:enabled") ??
      card.current?.querySelector(".model-select:enabled"),
  );

  let controls;
  if (download) {
    controls = <Button onClick={() => act(() => pageApi.cancelDownload(model.id))}>Cancel</Button>;
  } else if (model.installed) {
    controls = (
      <>
        {!model.selected && <Button onClick={() => act(() => select(model.id))}>Use</Button>}
        <ConfirmButton
          className="danger-ghost"
          prompt={
            <>
              Delete {name}? You can download it again later.
              {model.selected && " "}
              {model.selected && (
                <span className="confirm-warning">
                  Dictation stops until you download it again or use another model.
                </span>
              )}
            </>
          }
          onConfirm={() => act(() => pageApi.deleteModel(model.id))}
        >
          Delete
        </ConfirmButton>
      </>
    );
  } else if (unavailable(model)) {
    // Nothing to offer: there is no file to download.
    controls = null;
  } else {
    const start = async () => {
      await pageApi.downloadModel(model.id);
      if (selectsAfterDownload(model, compact)) await select(model.id);
    };
    controls = (
      <>
        <Button
          kind={primary ? "primary" : undefined}
          icon="download"
          onClick={() => act(start)}
        >
          {downloadLabel(model, formatBytes)}
        </Button>
        {hasPart(model) && !compact && (
          <Button
            kind="danger-ghost"
            onClick={() =>
              act(async () => {
                await pageApi.deleteModel(model.id);
                // The failure it told of is gone with the bytes it left.
                forgetError(model.id);
              })
            }
          >
            Discard
          </Button>
        )}
      </>
    );
  }

  return (
    <div className={`model-card${model.selected ? " selected" : ""}`} data-model={model.id} ref={card} {...keepFocus}>
      <button
        type="button"
        role="radio"
        className={`model-select${selector.on ? " on" : ""}`}
        aria-checked={selector.on}
        aria-label={`Use ${name}`}
        title={selector.tooltip}
        disabled={selector.disabled}
        onClick={() => {
          if (!selector.on) act(() => select(model.id));
        }}
      />
      <div className="model-body">
        <div className="model-head">
          <span className="model-name">{name}</span>
          {modelBadges(model).map((badge) => (
            <Badge key={badge.text} tone={badge.tone}>
              {badge.text}
            </Badge>
          ))}
        </div>
        <div className="model-meta">{detailsLine(model, { languageName, formatBytes })}</div>
        {unavailable(model) && <div className="model-reason">{UNAVAILABLE_REASON}</div>}
        {download ? (
          <div className="model-progress">
            <Progress value={progressValue(download)} label={`Downloading ${name}`} />
            <span className="model-bytes">{progressText(download, formatBytes)}</span>
          </div>
        ) : (
          error && <div className="model-error">{error}</div>
        )}
      </div>
      <div className="model-controls">{controls}</div>
    </div>
  );
}

// The model cards; `compact` (onboarding) shows only the recommended and selected
// models, offers no Discard, and selects a model as soon as its download starts;
// `offering` (onboarding) says the step still waits for a download to start.
export function ModelList({ compact = false, offering = false }) {
  const { replace } = useSettings();
  const [error, setError] = useState(null);
  const [downloadErrors, setDownloadErrors] = useState({});
  const { models, refresh } = useModelList((finished) =>
    setDownloadErrors((errors) => withDownloadResult(errors, finished)),
  );

  const select = useCallback(async (id) => replace(await pageApi.selectModel(id)), [replace]);
  const forgetError = useCallback(
    (id) => setDownloadErrors((errors) => withDownloadResult(errors, { id, error: null })),
    [],
  );

  const act = useCallback(
    (action) => {
      setError(null);
      Promise.resolve()
        .then(action)
        .catch((e) => setError(errorText(e)))
        .finally(refresh);
    },
    [refresh],
  );

  const cards = shownModels(models ?? [], compact);
  const primary = primaryDownload(cards, compact, offering);
  return (
    <div className={`model-list${compact ? " compact" : ""}`}>
      <div className="model-cards" role="radiogroup" aria-label="Speech models">
        {cards.map((model) => (
          <ModelCard
            key={model.id}
            model={model}
            compact={compact}
            primary={primary(model)}
            error={downloadErrors[model.id]}
            act={act}
            select={select}
            forgetError={forgetError}
          />
        ))}
      </div>
      {error && (
        <div className="model-list-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

// Onboarding's words for the models its compact list offers.
export function OfferedModels() {
  const { models } = useModelList();
  return models ? offerText(shownModels(models, true), languageName) : null;
}

function LanguageGroup() {
  const { settings, update } = useSettings();
  const { models } = useModelList();
  const [error, setError] = useState(null);
  const row = languageRow(models, settings);
  if (!row) return null;

  if (!row.codes) {
    return (
      <Group title="Language">
        <Row label={singleLanguageText(row, languageName)} />
      </Group>
    );
  }
  const choose = async (language) => {
    setError(null);
    setError(await update({ language }));
  };
  const desc = (
    <>
      {row.hint && "Naming the language is faster and more accurate than detecting it."}
      {error && <span className="field-error">{error}</span>}
    </>
  );
  return (
    <Group title="Language">
      <Row
        label="Dictation language"
        desc={row.hint || error ? desc : undefined}
        control={
          <select
            className="field"
            aria-label="Dictation language"
            value={settings.language}
            onChange={(e) => choose(e.target.value)}
          >
            {row.codes.map((code) => (
              <option key={code} value={code}>
                {languageName(code)}
              </option>
            ))}
          </select>
        }
      />
    </Group>
  );
}

function ModelStateBanner({ model }) {
  if (model.state === "unsupported") {
    return (
      <Banner tone="red" icon="alert">
        {model.message}
      </Banner>
    );
  }
  if (model.state === "failed") {
    return (
      <Banner tone="amber" icon="alert">
        The model couldn't load: {model.message}
      </Banner>
    );
  }
  if (model.state === "loading") return <Banner>Loading the model into memory — a few seconds.</Banner>;
  return null;
}

export function ModelPane() {
  const status = useStatus();
  return (
    <>
      <PaneTitle
        title="Speech model"
        sub="Speech recognition runs on this PC. A model downloads once from Hugging Face, is checked against its fingerprint, and never sends anything back."
      />
      <ModelStateBanner model={status.model} />
      <Group
        title="Models"
        foot="Parakeet v3 covers 25 European languages, English among them; Whisper covers 99, including the Indic languages."
      >
        <ModelList />
      </Group>
      <LanguageGroup />
    </>
  );
}
