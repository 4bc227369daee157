// The page's stroke icons on a 20 × 20 grid; each entry is one or more path texts.
const PATHS = {
  home: ["M3.5 9 10 3.5 16.5 9", "M5 7.8V16h3.6v-4.2h2.8V16H15V7.8"],
  sliders: ["M3.5 6h6", "M13.5 6h3", "M3.5 14h2", "M9.5 14h7", "M11.5 4v4", "M7.5 12v4"],
  wave: ["M3 10v0", "M6 7.5v5", "M9 4.5v11", "M12 7v6", "M15 5.5v9", "M17.5 9v2"],
  sparkle: [
    "M8.5 3.5c.5 3.2 1.8 4.5 5 5-3.2.5-4.5 1.8-5 5-.5-3.2-1.8-4.5-5-5 3.2-.5 4.5-1.8 5-5Z",
    "M15 12.5c.2 1.3.7 1.8 2 2-1.3.2-1.8.7-2 2-.2-1.3-.7-1.8-2-2 1.3-.2 1.8-.7 2-2Z",
  ],
  book: ["M4 4.5A1.5 1.5 0 0 1 5.5 3H16v11.5H5.5A1.5 1.5 0 0 0 4 16Z", "M4 16a1.5 1.5 0 0 0 1.5 1.5H16v-3", "M7.5 6.5h5"],
  arrows: ["M4 7h11.5", "M12.5 4 15.5 7l-3 3", "M16 13H4.5", "M7.5 10 4.5 13l3 3"],
  snippet: ["M7 6 3.5 10 7 14", "M13 6l3.5 4-3.5 4", "M11.2 4.5 8.8 15.5"],
  info: ["M10 17a7 7 0 1 0 0-14 7 7 0 0 0 0 14Z", "M10 9.2v4.3", "M10 6.6v.1"],
  mic: ["M7.5 5.5a2.5 2.5 0 0 1 5 0V10a2.5 2.5 0 0 1-5 0Z", "M4.8 9.8a5.2 5.2 0 0 0 10.4 0", "M10 15v2.5"],
  check: ["M4.5 10.5 8.2 14 15.5 6"],
  alert: ["M10 3.2 17.3 16H2.7Z", "M10 8v3.8", "M10 13.8v.1"],
  lock: ["M5 9h10v8H5Z", "M7 9V6.5a3 3 0 0 1 6 0V9", "M10 12.2v1.8"],
  keyboard: [
    "M2.8 5.5h14.4v9H2.8Z",
    "M5.5 8.3h.1",
    "M8.5 8.3h.1",
    "M11.5 8.3h.1",
    "M14.5 8.3h.1",
    "M7 11.7h6",
  ],
  shield: ["M10 2.8 16 5v4.6c0 3.6-2.5 6.4-6 7.6-3.5-1.2-6-4-6-7.6V5Z", "M7.5 10l1.8 1.8 3.4-3.6"],
  download: ["M10 3.5v9", "M6.3 9 10 12.7 13.7 9", "M4 16.5h12"],
  play: ["M6.5 4.5v11l9-5.5Z"],
  copy: ["M7 7h9v9.5H7Z", "M13 7V3.5H4V13h3"],
  trash: ["M3.5 5.5h13", "M8 5.5V3.5h4v2", "M5 5.5l.8 11h8.4l.8-11", "M8.3 8.5v5", "M11.7 8.5v5"],
  folder: ["M2.8 5A1.5 1.5 0 0 1 4.3 3.5h3.4l1.8 2h6.2a1.5 1.5 0 0 1 1.5 1.5v8a1.5 1.5 0 0 1-1.5 1.5H4.3A1.5 1.5 0 0 1 2.8 15Z"],
  x: ["M5 5l10 10", "M15 5 5 15"],
  "arrow-right": ["M3.5 10h13", "M11.5 5l5 5-5 5"],
};

export const ICON_NAMES = Object.keys(PATHS);

export function Icon({ name, size = 20 }) {
  const paths = PATHS[name] ?? [];
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.6"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
