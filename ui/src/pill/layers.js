// The states on screen: the current one and those still fading out. A new layer is
// added only when the state's key changes, so a repeated notice does not flicker.

export const LAYER_FADE_MS = 300;

export function layerKey(state) {
  const kind = state?.kind ?? "hidden";
  if (kind === "error" || kind === "info") return `${kind}:${state.message ?? ""}`;
  return kind;
}

export function initialLayers(state = { kind: "hidden" }) {
  return [{ id: 0, key: layerKey(state), state, entering: false, leaving: false }];
}

// Returns the same array when nothing is to fade, else a new one: every present layer
// leaves and the new state's layer enters.
export function changeLayers(layers, state) {
  const key = layerKey(state);
  const current = layers.find((layer) => !layer.leaving);
  if (current && current.key === key) {
    if (current.state === state) return layers;
    return layers.map((layer) => (layer === current ? { ...layer, state } : layer));
  }
  const id = layers.reduce((top, layer) => Math.max(top, layer.id), -1) + 1;
  return [
    ...layers.map((layer) => (layer.leaving ? layer : { ...layer, entering: false, leaving: true })),
    { id, key, state, entering: true, leaving: false },
  ];
}

// Run LAYER_FADE_MS after the last change: the faded layers go, the entered one stays.
export function settleLayers(layers) {
  if (!layers.some((layer) => layer.leaving || layer.entering)) return layers;
  return layers.filter((layer) => !layer.leaving).map((layer) => (layer.entering ? { ...layer, entering: false } : layer));
}
