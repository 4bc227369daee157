// Placeholder until the pane's own version lands.

export function MicrophoneBanner() {
  return null;
}
