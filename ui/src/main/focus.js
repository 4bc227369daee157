// Page-wide keyboard rules of the main window: the focus never stays on the page
// body after the control that had it went away or was disabled while it works, a
// text box reached by Tab is shown whole, and a held key makes a button act once.

// Where the fallback below put the focus, while it has it: a pane's own rule for a
// nearer control (a removed row's neighbour, a model card's next button) may run
// after the fallback and still counts the focus as lost.
let placed = null;

// True when nothing the user chose has the focus.
export function focusLost() {
  const active = document.activeElement;
  return !active || active === document.body || active === placed;
}

function unusable(el) {
  return !el.isConnected || el.matches(":disabled") || el.getClientRects().length === 0;
}

// The fallback is the heading of the view now shown (the pane's, or onboarding's
// step): a second Enter there does nothing, where the next control would act on
// something the user did not aim at, and Tab goes on from it into the view. It is
// not scrolled to, so a long list stays where the user was working.
function giveToHeading() {
  const heading = document.querySelector("main h1");
  if (!heading) return;
  heading.focus({ preventScroll: true });
  placed = heading;
}

export function keepFocusInPage() {
  document.addEventListener("focusin", (e) => {
    if (e.target !== placed) placed = null;
  });
  document.addEventListener("focusout", (e) => {
    if (e.relatedTarget) return;
    const lost = e.target;
    if (!(lost instanceof Element)) return;
    // A control disabled under the focus may be enabled again before the timer
    // below runs (Check for updates turning into Update now): it was still lost.
    const wasUnusable = unusable(lost);
    // A removal blurs in the middle of a render: wait for the panes' own effects,
    // which place the focus more closely. A click on a plain spot or a switch to
    // another window leaves the control usable and the focus where the user put it.
    setTimeout(() => {
      if (focusLost() && (wasUnusable || unusable(lost))) giveToHeading();
    }, 0);
  });
}

// Chromium brings only the caret's line of a text box that takes the focus into view:
// a box reached by Tab at the window's edge would stay partly below it. It is shown
// whole, as every other control is.
export function showTabbedBoxesWhole() {
  let tabbed = false;
  document.addEventListener("keydown", (e) => (tabbed = e.key === "Tab"), true);
  document.addEventListener("pointerdown", () => (tabbed = false), true);
  document.addEventListener("focusin", (e) => {
    const reached = tabbed;
    tabbed = false;
    if (reached && e.target instanceof Element && e.target.matches("input, textarea"))
      e.target.scrollIntoView({ block: "nearest" });
  });
}

// A held key sends repeated keydowns and Enter would press the button under the
// focus at each: the first press removes a row or starts a download, the repeats
// would go on to the control that took its place (the next row's Remove, Cancel).
export function pressButtonsOnce() {
  document.addEventListener(
    "keydown",
    (e) => {
      if (!e.repeat || (e.key !== "Enter" && e.key !== " ")) return;
      if (e.target instanceof Element && e.target.closest("button, summary")) e.preventDefault();
    },
    true,
  );
}
