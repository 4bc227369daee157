// Where the keyboard focus goes when the control that had it goes away or is
// disabled while it works: each case walks to a control with Tab alone, presses
// Enter, and reads document.activeElement once the page has done what was asked. It
// may never be left on the page body, and a heading that takes it shows its ring. A
// held key repeats nothing a button does.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { closeBrowser, closePage, launchBrowser, openPage, pageErrors, shoot, startHost, waitFor } from "./harness.mjs";

const V3 = "parakeet_v3";
const WHISPER = "whisper_large_v3_turbo";

const SETTINGS = {
  shortcut: "Ctrl+Win",
  shortcut_mode: "hold",
  microphone: null,
  model: V3,
  language: "auto",
  cleanup_mode: "basic",
  emoji_policy: "never",
  sound_set: "click",
  sound_volume: 0.5,
  launch_at_login: false,
  onboarding_complete: true,
  press_enter_command: false,
  scratch_command: false,
};

const term = (t) => ({ term: t, isEnabled: true, source: "manual" });
const DICTIONARY = ["Quelvorant", "Kubernetes", "PostgreSQL"].map(term);
const CORRECTIONS = [
  { heard: "kel vorant", written: "Quelvorant" },
  { heard: "get hub", written: "GitHub" },
];
const SNIPPETS = [
  { trigger: "my address", expansion: "1 Long Road", isEnabled: true },
  { trigger: "sign off", expansion: "Best regards,\nSam", isEnabled: true },
];
const UPDATE = {
  current_version: "0.1.1",
  state: "available",
  offer: { version: "0.2.0", notes: "Faster start-up." },
  last_checked: null,
  updated_from: null,
  can_install: true,
};

before(() => launchBrowser());
after(() => closeBrowser());

// The focused element in words: `kind "name"`, then the model card or list row it
// sits in; "the body" when nothing has it.
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the body";
    const name = (el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.textContent)
      .trim()
      .replace(/\s+/g, " ");
    let where = "";
    const card = el.closest(".model-card");
    if (card) where = ` in ${card.dataset.model}`;
    const row = el.closest(".list-row");
    if (row) where = ` in ${(row.querySelector(".term")?.textContent ?? row.querySelector("input, textarea").value).trim()}`;
    if (el.closest(".nav")) where = " in the sidebar";
    return `${el.tagName.toLowerCase()} "${name}"${where}`;
  });
}

// Once the browser has moved the focus off a control that was disabled under it
// (it does so a little later, not at once), the focused element as focused() says.
async function settledFocus(page) {
  await waitFor(() => page.evaluate(() => !document.activeElement?.matches(":disabled")), {
    what: "the focus to leave a disabled control",
  });
  // The focusout that took the focus off queued the page's fallback as a zero-delay
  // timer; a read in between would see the body for a moment. A timer queued now
  // runs after it.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  return focused(page);
}

// The focused element's ring as its computed outline, "none" when it has none.
function ring(page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    if (style.outlineStyle === "none" || parseFloat(style.outlineWidth) === 0) return "none";
    return `${style.outlineWidth} ${style.outlineStyle}`;
  });
}

// Presses Tab from the top of the page until `target` has the focus.
async function tabTo(page, target) {
  await page.evaluate(() => document.activeElement?.blur());
  const seen = [];
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press("Tab");
    const now = await focused(page);
    if (now === target) return;
    seen.push(now);
  }
  assert.fail(`Tab never reached ${target}; it went through ${seen.join(", ")}`);
}

// Opens a pane from the sidebar by keyboard.
async function openPane(page, label, heading = label) {
  await tabTo(page, `button "${label}" in the sidebar`);
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { level: 1, name: heading }).waitFor();
}

// Types text or presses a key: a step of a case's `keys`.
async function key(page, step) {
  if (typeof step === "string") await page.keyboard.press(step);
  else await page.keyboard.type(step.type);
}

const terms = (host) => (host.readJson("dictionary.json") ?? []).map((e) => e.term);
const sent = (host, cmd) => host.commands("main").filter((c) => c.cmd === cmd).length;
const card = (page, id) => page.locator(`.model-card[data-model="${id}"]`);

const ONBOARDING = { settings: { ...SETTINGS, onboarding_complete: false } };
const UPDATES_GROUP = (page) => page.locator("section.group").filter({ has: page.locator("h2", { hasText: /^Updates$/ }) });
// Home's heading, "Hold", the shortcut's key caps and "and speak".
const HOME_HEADING = /^h1 "Hold.*and speak"$/;

// Onboarding from its first step to the named one, by its main buttons.
async function onboardingTo(page, title) {
  for (;;) {
    const now = (await page.locator(".onb-title").innerText()).trim();
    if (now === title) return;
    await page.locator(".onb-actions .button:not(.ghost)").click();
    await page.locator(".onb-title", { hasText: new RegExp(`^(?!${now}$)`) }).waitFor();
  }
}

// Each case: the host, the pane (null: the onboarding), what is set up first
// (`prepare`), the control Tab walks to, the keys then pressed (a {type} step types
// text), what the program does next (`act`), what shows the action done, and where
// the focus must be then (`shot` names a screenshot of that moment); `later` names
// further moments and the focus at each, and `tab` where one more Tab takes the focus.
const CASES = [
  {
    name: "the dictionary's Add by keyboard: the adding field",
    host: { dictionary: DICTIONARY },
    pane: "Dictionary",
    start: `input "Add a term"`,
    keys: [{ type: "Zebra" }, "Tab", "Enter"],
    done: async (page, host) => terms(host).includes("Zebra") && (await page.getByText("Zebra").count()) === 1,
    focus: `input "Add a term"`,
    shot: "focus-dictionary-added",
  },
  {
    name: "the corrections' Add by keyboard: the adding field",
    host: { corrections: CORRECTIONS },
    pane: "Corrections",
    start: `input "Heard"`,
    keys: [{ type: "teh" }, "Tab", { type: "the" }, "Tab", "Enter"],
    done: (page, host) => host.readJson("corrections.json")?.length === 3,
    focus: `input "Heard"`,
    tab: `input "Written"`,
  },
  {
    name: "the snippets' Add by keyboard: the adding field",
    host: { snippets: SNIPPETS },
    pane: "Snippets",
    start: `input "Trigger phrase"`,
    keys: [{ type: "brb" }, "Tab", { type: "Be right back" }, "Tab", "Enter"],
    done: (page, host) => host.readJson("snippets.json")?.length === 3,
    focus: `input "Trigger phrase"`,
    tab: `textarea "What it expands to"`,
  },
  {
    name: "Enter in a correction's Written box: the box, its text saved",
    host: { corrections: CORRECTIONS },
    pane: "Corrections",
    start: `input "Written" in get hub`,
    keys: [{ type: "GitHub Inc" }, "Enter"],
    done: (page, host) => host.readJson("corrections.json")?.[1].written === "GitHub Inc",
    focus: `input "Written" in get hub`,
    shot: "focus-correction-entered",
    tab: `button "Remove correction" in get hub`,
  },
  {
    name: "Enter in a correction's Heard box: the box, its text saved",
    host: { corrections: CORRECTIONS },
    pane: "Corrections",
    start: `input "Heard" in kel vorant`,
    keys: [{ type: "quel vorant" }, "Enter"],
    done: (page, host) => host.readJson("corrections.json")?.[0].heard === "quel vorant",
    focus: `input "Heard" in quel vorant`,
    tab: `input "Written" in quel vorant`,
  },
  {
    name: "Enter in a snippet's Trigger box: the box, its text saved",
    host: { snippets: SNIPPETS },
    pane: "Snippets",
    start: `input "Trigger" in sign off`,
    keys: [{ type: "regards" }, "Enter"],
    done: (page, host) => host.readJson("snippets.json")?.[1].trigger === "regards",
    focus: `input "Trigger" in regards`,
    tab: `textarea "Expansion" in regards`,
  },
  {
    name: "About's Check for updates, while it checks and after: the pane's heading",
    host: {},
    pane: "About",
    heading: "Quelvorant for Windows",
    prepare: async (page, host) => {
      await host.control({ op: "update", status: { state: "idle" }, check: { state: "up_to_date", last_checked: Date.now() } });
      await host.control({ op: "delay", cmd: "check_for_updates", ms: 3000 });
    },
    start: `button "Check for updates"`,
    keys: ["Enter"],
    done: async (page) => (await UPDATES_GROUP(page).locator(".row-control button").innerText()).trim() === "Checking…",
    focus: `h1 "Quelvorant for Windows"`,
    shot: "focus-about-checking",
    later: [
      {
        what: "the check answered",
        done: async (page) =>
          (await UPDATES_GROUP(page).locator(".row-label").innerText()) === "Quelvorant is up to date" &&
          (await UPDATES_GROUP(page).getByRole("button", { name: "Check for updates" }).isEnabled()),
        focus: `h1 "Quelvorant for Windows"`,
      },
    ],
    tab: `button "Check for updates"`,
  },
  {
    name: "the update bar's Update now, once the update downloads: the pane's heading",
    host: {},
    pane: "Home",
    update: UPDATE,
    start: `button "Update now"`,
    keys: ["Enter"],
    act: async (page, host) => {
      await waitFor(() => sent(host, "install_update") === 1, { what: "install_update" });
      await host.control({ op: "update", status: { ...UPDATE, state: "downloading", done: 1_000_000, total: 8_000_000 } });
    },
    done: async (page) => (await page.locator(".update-bar").getAttribute("data-key")) === "progress",
    focus: HOME_HEADING,
    shot: "focus-home-heading",
  },
  {
    name: "onboarding's Skip setup, while it finishes and then on Home: the heading",
    host: ONBOARDING,
    pane: null,
    prepare: async (page, host) => {
      await onboardingTo(page, "Choose your microphone");
      await host.control({ op: "delay", cmd: "complete_onboarding", ms: 3000 });
    },
    start: `button "Skip setup"`,
    keys: ["Enter"],
    done: (page) => page.getByRole("button", { name: "Skip setup" }).isDisabled(),
    focus: `h1 "Choose your microphone"`,
    later: [{ what: "Home shown", done: (page) => page.locator(".home-hero").count(), focus: HOME_HEADING }],
  },
  {
    name: "onboarding's Finish setup, while it finishes and then on Home: the heading",
    host: ONBOARDING,
    pane: null,
    prepare: async (page, host) => {
      await onboardingTo(page, "Try it");
      await host.control({ op: "delay", cmd: "complete_onboarding", ms: 3000 });
    },
    start: `button "Finish setup"`,
    keys: ["Enter"],
    done: (page) => page.getByRole("button", { name: "Finish setup" }).isDisabled(),
    focus: `h1 "Try it"`,
    shot: "focus-onboarding-finishing",
    later: [{ what: "Home shown", done: (page) => page.locator(".home-hero").count(), focus: HOME_HEADING }],
  },
  {
    name: "Delete's Confirm: the card's Download",
    host: { installed: [V3, WHISPER] },
    pane: "Speech model",
    start: `button "Delete" in ${WHISPER}`,
    keys: ["Enter", "Tab", "Enter"],
    done: (page) => card(page, WHISPER).getByRole("button", { name: /^Download/ }).count(),
    focus: /^button "Download[^"]*" in whisper_large_v3_turbo$/,
  },
  {
    name: "a model's Use: its Delete",
    host: { installed: [V3, WHISPER] },
    pane: "Speech model",
    start: `button "Use" in ${WHISPER}`,
    keys: ["Enter"],
    done: async (page, host) =>
      host.readSettings()?.model === WHISPER && /\bselected\b/.test(await card(page, WHISPER).getAttribute("class")),
    focus: `button "Delete" in ${WHISPER}`,
  },
  {
    name: "a model's Discard: its Download",
    host: { installed: [V3], partial: { [WHISPER]: 100_000_000 } },
    pane: "Speech model",
    start: `button "Discard" in ${WHISPER}`,
    keys: ["Enter"],
    done: async (page, host) => sent(host, "delete_model") === 1 && !(await card(page, WHISPER).getByRole("button", { name: "Discard" }).count()),
    focus: /^button "Download[^"]*" in whisper_large_v3_turbo$/,
  },
  {
    name: "the dictionary's last row: the Remove above",
    host: { dictionary: DICTIONARY },
    pane: "Dictionary",
    start: `button "Remove PostgreSQL" in PostgreSQL`,
    keys: ["Enter"],
    done: (page, host) => terms(host).length === 2,
    focus: `button "Remove Kubernetes" in Kubernetes`,
  },
  {
    name: "the dictionary's only row: the adding field",
    host: { dictionary: [term("Quelvorant")] },
    pane: "Dictionary",
    start: `button "Remove Quelvorant" in Quelvorant`,
    keys: ["Enter"],
    done: (page, host) => host.readJson("dictionary.json")?.length === 0,
    focus: `input "Add a term"`,
  },
  {
    name: "the corrections' first row: the next row's Remove",
    host: { corrections: CORRECTIONS },
    pane: "Corrections",
    start: `button "Remove correction" in kel vorant`,
    keys: ["Enter"],
    done: (page, host) => host.readJson("corrections.json")?.length === 1,
    focus: `button "Remove correction" in get hub`,
  },
  {
    name: "the corrections' last row: the Remove above",
    host: { corrections: CORRECTIONS },
    pane: "Corrections",
    start: `button "Remove correction" in get hub`,
    keys: ["Enter"],
    done: (page, host) => host.readJson("corrections.json")?.length === 1,
    focus: `button "Remove correction" in kel vorant`,
  },
  {
    name: "the corrections' only row: the adding field",
    host: { corrections: CORRECTIONS.slice(0, 1) },
    pane: "Corrections",
    start: `button "Remove correction" in kel vorant`,
    keys: ["Enter"],
    done: (page, host) => host.readJson("corrections.json")?.length === 0,
    focus: `input "Heard"`,
  },
  {
    name: "the snippets' last row: the Remove above",
    host: { snippets: SNIPPETS },
    pane: "Snippets",
    start: `button "Remove snippet" in sign off`,
    keys: ["Enter"],
    done: (page, host) => host.readJson("snippets.json")?.length === 1,
    focus: `button "Remove snippet" in my address`,
  },
  {
    name: "the snippets' only row: the adding field",
    host: { snippets: SNIPPETS.slice(0, 1) },
    pane: "Snippets",
    start: `button "Remove snippet" in my address`,
    keys: ["Enter"],
    done: (page, host) => host.readJson("snippets.json")?.length === 0,
    focus: `input "Trigger phrase"`,
  },
  {
    name: "the update bar's Not now: where the focus came from",
    host: {},
    pane: "Home",
    update: UPDATE,
    start: `button "Not now"`,
    keys: ["Enter"],
    done: async (page) => !(await page.locator(".update-bar").count()),
    focus: `button "About" in the sidebar`,
  },
  {
    name: "the update bar's Not now, reached backwards from the pane: the pane's control",
    host: {},
    pane: "Dictionary",
    update: UPDATE,
    start: `input "Add a term"`,
    keys: ["Shift+Tab", "Enter"],
    done: async (page) => !(await page.locator(".update-bar").count()),
    focus: `input "Add a term"`,
  },
  {
    name: "Home's Download: the Speech model heading",
    host: { installed: [] },
    pane: "Home",
    start: `button "Download"`,
    keys: ["Enter"],
    done: (page) => page.getByRole("heading", { level: 1, name: "Speech model" }).count(),
    focus: `h1 "Speech model"`,
  },
  {
    name: "Home's Change: the General heading",
    host: {},
    pane: "Home",
    status: { hotkey: { active: false, message: "Another program uses Ctrl+Win." } },
    start: `button "Change"`,
    keys: ["Enter"],
    done: (page) => page.getByRole("heading", { level: 1, name: "General" }).count(),
    focus: `h1 "General"`,
  },
];

for (const c of CASES) {
  test(`focus after ${c.name}`, async () => {
    const host = await startHost({ settings: SETTINGS, ...c.host });
    let page;
    try {
      page = await openPage(host);
      await page.locator(c.pane === null ? ".onb-card" : ".nav").waitFor();
      if (c.status) await host.control({ op: "status", set: c.status });
      if (c.update) {
        await host.control({ op: "update", status: c.update });
        await page.locator(".update-bar").waitFor();
      }
      if (c.pane !== null && c.pane !== "Home") await openPane(page, c.pane, c.heading);
      await c.prepare?.(page, host);
      await tabTo(page, c.start);
      for (const step of c.keys) await key(page, step);
      await c.act?.(page, host);
      for (const moment of [{ what: "the action done", done: c.done, focus: c.focus, shot: c.shot }, ...(c.later ?? [])]) {
        await waitFor(() => moment.done(page, host), { what: `${c.name}: ${moment.what}` });
        // Whatever the host still sends (status, model lists) reaches the page first.
        await host.control({ op: "recorded" });
        const now = await settledFocus(page);
        if (moment.focus instanceof RegExp) assert.match(now, moment.focus, moment.what);
        else assert.equal(now, moment.focus, moment.what);
        if (now.startsWith("h1 ")) assert.notEqual(await ring(page), "none", `${moment.what}: the heading's focus ring`);
        if (moment.shot) await shoot(page, moment.shot);
      }
      if (c.tab) {
        await page.keyboard.press("Tab");
        assert.equal(await focused(page), c.tab, "the next Tab");
      }
      assert.deepEqual(pageErrors(page), []);
    } finally {
      if (page) await closePage(page);
      await host.close();
    }
  });
}

// The focused element's box against the window: "in view", or where it sticks out.
function inView(page) {
  return page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    if (r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth) return "in view";
    return `at ${Math.round(r.top)}..${Math.round(r.bottom)} in a ${innerHeight}-px window`;
  });
}

// A list scrolled so that its adding row sits at the window's bottom edge: the row an
// add draws above it pushes it down, and the box that keeps the focus must come
// back into view. Each case fills the adding row and adds by `how`.
const TWENTY = Array.from({ length: 20 }, (_, i) => `R${String(i + 1).padStart(2, "0")}`);
const TWENTY_ROWS = {
  Dictionary: { dictionary: TWENTY.map(term) },
  Corrections: { corrections: TWENTY.map((t) => ({ heard: t, written: t.toLowerCase() })) },
  Snippets: { snippets: TWENTY.map((t) => ({ trigger: t, expansion: t, isEnabled: true })) },
};
const ADD_AT_BOTTOM = [
  {
    name: "the dictionary's Add",
    pane: "Dictionary",
    fill: { "Add a term": "Zebra" },
    how: "Add",
    focus: `input "Add a term"`,
  },
  {
    name: "Enter in the dictionary's adding box",
    pane: "Dictionary",
    fill: { "Add a term": "Zebra" },
    how: "Enter",
    focus: `input "Add a term"`,
  },
  {
    name: "the corrections' Add",
    pane: "Corrections",
    fill: { Heard: "teh", Written: "the" },
    how: "Add",
    focus: `input "Heard"`,
  },
  {
    name: "Enter in the corrections' Written box",
    pane: "Corrections",
    fill: { Heard: "teh", Written: "the" },
    how: "Enter",
    focus: `input "Written"`,
  },
  {
    name: "the snippets' Add",
    pane: "Snippets",
    fill: { "Trigger phrase": "brb", "What it expands to": "Be right back" },
    how: "Add",
    focus: `input "Trigger phrase"`,
    shot: "focus-snippets-added-at-bottom",
  },
];

for (const c of ADD_AT_BOTTOM) {
  test(`focus after ${c.name} with the adding row at the window's bottom edge: the box, in view`, async () => {
    const host = await startHost({ settings: SETTINGS, ...TWENTY_ROWS[c.pane] });
    const file = `${c.pane.toLowerCase()}.json`;
    try {
      const page = await openPage(host);
      await openPane(page, c.pane);
      const adder = page.locator(".list-add");
      await waitFor(async () => (await page.locator(".list-row").count()) === 20, { what: "the rows" });
      await adder.evaluate((el) => el.scrollIntoView({ block: "end" }));
      const boxes = Object.entries(c.fill);
      for (const [name, text] of boxes) await adder.getByRole("textbox", { name, exact: true }).fill(text);
      if (c.how === "Enter") await adder.getByRole("textbox", { name: boxes.at(-1)[0], exact: true }).press("Enter");
      else await adder.getByRole("button", { name: "Add", exact: true }).click();
      await waitFor(() => host.readJson(file)?.length === 21, { what: `${file} to hold 21 rows` });
      await waitFor(async () => (await page.locator(".list-row").count()) === 21, { what: "the new row drawn" });
      await host.control({ op: "recorded" });
      assert.equal(await focused(page), c.focus);
      assert.equal(await inView(page), "in view", "the focused box");
      if (c.shot) await shoot(page, c.shot);
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await host.close();
    }
  });
}

// Check for updates is disabled under the focus while it checks; an update found turns
// the same button into Update now. Whether that happens before or after the page's
// fallback for the lost focus runs, the focus ends on the pane's heading and never
// on the body. The fallback's zero-delay timer, queued by the focusout, is held in
// the page until the case lets it run, so each order happens every time.
const CHECK_FINDS = [
  { name: "before the focus fallback runs", order: ["update", "fallback"] },
  { name: "after the focus fallback ran", order: ["fallback", "update"] },
];

for (const c of CHECK_FINDS) {
  test(`focus after Check for updates that finds an update ${c.name}: the pane's heading`, async () => {
    const host = await startHost({ settings: SETTINGS });
    try {
      const page = await openPage(host);
      await page.locator(".nav").waitFor();
      await openPane(page, "About", "Quelvorant for Windows");
      await host.control({ op: "update", status: { state: "idle" }, check: { ...UPDATE, last_checked: Date.now() } });
      await host.control({ op: "hold", cmd: "check_for_updates" });
      await tabTo(page, `button "Check for updates"`);
      await page.evaluate(() => {
        const later = window.setTimeout;
        let losing = false;
        window.__fallbacks = [];
        document.addEventListener("focusout", () => (losing = true), true);
        window.addEventListener("focusout", () => (losing = false));
        window.setTimeout = (fn, ms, ...args) => {
          if (!losing || ms) return later(fn, ms, ...args);
          window.__fallbacks.push(() => fn(...args));
          return 0;
        };
      });
      await page.keyboard.press("Enter");
      await waitFor(() => page.evaluate(() => window.__fallbacks.length === 1), { what: "the button to lose the focus" });
      assert.equal(await focused(page), "the body", "while the fallback waits");

      const updateNow = UPDATES_GROUP(page).getByRole("button", { name: "Update now" });
      for (const step of c.order) {
        if (step === "update") {
          assert.equal(await host.control({ op: "release", cmd: "check_for_updates" }), 1);
          await waitFor(async () => (await updateNow.count()) === 1 && (await updateNow.isEnabled()), {
            what: "Update now",
          });
        } else {
          await page.evaluate(() => window.__fallbacks.splice(0).forEach((run) => run()));
        }
      }
      await host.control({ op: "recorded" });
      assert.equal(await focused(page), `h1 "Quelvorant for Windows"`);
      assert.notEqual(await ring(page), "none", "the heading's focus ring");
      assert.equal(sent(host, "install_update"), 0);
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await host.close();
    }
  });
}

// Rows keep their identity: after a middle row goes, the focus is on the next row's
// Remove, so Enter pressed twice more removes the next two rows in order.
test("focus follows the rows: a middle row removed, then Enter twice removes the next two", async () => {
  const host = await startHost({ settings: SETTINGS, dictionary: ["Alpha", "Bravo", "Charlie", "Delta", "Echo"].map(term) });
  try {
    const page = await openPage(host);
    await openPane(page, "Dictionary");
    await tabTo(page, `button "Remove Bravo" in Bravo`);
    const steps = [
      [["Alpha", "Charlie", "Delta", "Echo"], `button "Remove Charlie" in Charlie`],
      [["Alpha", "Delta", "Echo"], `button "Remove Delta" in Delta`],
      [["Alpha", "Echo"], `button "Remove Echo" in Echo`],
    ];
    for (const [left, focus] of steps) {
      await page.keyboard.press("Enter");
      await waitFor(() => JSON.stringify(terms(host)) === JSON.stringify(left), { what: `the file to hold ${left}` });
      assert.deepEqual(await page.locator(".list-row .term").allInnerTexts(), left);
      assert.equal(await focused(page), focus, `after ${left.join(", ")}`);
    }
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
});

// Holding Enter sends one keydown and then repeated ones; only the first may act.
async function holdEnter(page, repeats, between) {
  await page.keyboard.down("Enter");
  await between?.();
  for (let i = 0; i < repeats; i++) await page.keyboard.down("Enter");
  await page.keyboard.up("Enter");
}

const TWELVE = Array.from({ length: 12 }, (_, i) => `T${String(i + 1).padStart(2, "0")}`);
const HELD_REMOVE = [
  {
    pane: "Dictionary",
    host: { dictionary: TWELVE.map(term) },
    file: "dictionary.json",
    start: `button "Remove T01" in T01`,
    focus: `button "Remove T02" in T02`,
    first: (list) => list[0].term,
  },
  {
    pane: "Corrections",
    host: { corrections: TWELVE.map((t) => ({ heard: t, written: t.toLowerCase() })) },
    file: "corrections.json",
    start: `button "Remove correction" in T01`,
    focus: `button "Remove correction" in T02`,
    first: (list) => list[0].heard,
  },
  {
    pane: "Snippets",
    host: { snippets: TWELVE.map((t) => ({ trigger: t, expansion: t, isEnabled: true })) },
    file: "snippets.json",
    start: `button "Remove snippet" in T01`,
    focus: `button "Remove snippet" in T02`,
    first: (list) => list[0].trigger,
  },
];

for (const c of HELD_REMOVE) {
  test(`held Enter on a ${c.pane} row's Remove removes that row only`, async () => {
    const host = await startHost({ settings: SETTINGS, ...c.host });
    try {
      const page = await openPage(host);
      await openPane(page, c.pane);
      await tabTo(page, c.start);
      await holdEnter(page, 10);
      // A removal shows at once, so the rows on screen tell what the keys did.
      assert.equal(await page.locator(".list-row").count(), 11, "rows on screen");
      await waitFor(() => host.readJson(c.file)?.length === 11, { what: `${c.file} to hold 11 rows` });
      await host.control({ op: "recorded" });
      assert.equal(c.first(host.readJson(c.file)), "T02");
      assert.equal(sent(host, `save_${c.file.replace(".json", "")}`), 1, "saves sent");
      assert.equal(await focused(page), c.focus);
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await host.close();
    }
  });
}

test("held Enter on a model's Download starts it once and does not cancel it", async () => {
  const host = await startHost({ settings: SETTINGS, installed: [V3] });
  try {
    const page = await openPage(host);
    await openPane(page, "Speech model");
    await tabTo(page, `button "Download" in ${WHISPER}`);
    // The repeats come once Cancel has taken the Download's place under the focus.
    await holdEnter(page, 5, () =>
      waitFor(async () => (await focused(page)) === `button "Cancel" in ${WHISPER}`, { what: "Cancel focused" }),
    );
    await host.control({ op: "recorded" });
    assert.equal(sent(host, "download_model"), 1, "downloads started");
    assert.equal(sent(host, "cancel_download"), 0, "downloads cancelled");
    assert.equal(await card(page, WHISPER).getByRole("button", { name: "Cancel" }).count(), 1);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
});
