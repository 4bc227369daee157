// The capsule's size by state, in CSS pixels. Pure: no imports, so Node tests load it.

export const CAPSULE_HEIGHT = 25;
export const RECORDING_WIDTH = 80;
export const PROCESSING_WIDTH = 65;
export const NOTICE_MIN_WIDTH = 184;
export const NOTICE_MAX_WIDTH = 400;

export function isNotice(state) {
  return state?.kind === "error" || state?.kind === "info";
}

// Characters are counted as code points, so an emoji or a CJK character is one.
export function codePoints(text) {
  return [...String(text ?? "")].length;
}

export function capsuleWidth(state) {
  switch (state?.kind) {
    case "recording":
      return RECORDING_WIDTH;
    case "processing":
      return PROCESSING_WIDTH;
    case "error":
    case "info":
      return Math.min(NOTICE_MAX_WIDTH, Math.max(NOTICE_MIN_WIDTH, 6.6 * codePoints(state.message) + 64));
    default:
      return 0;
  }
}

// What a screen reader hears for a state.
export function capsuleLabel(state) {
  switch (state?.kind) {
    case "recording":
      return "Recording";
    case "processing":
      return "Transcribing";
    case "error":
    case "info":
      return String(state.message ?? "");
    default:
      return "";
  }
}
