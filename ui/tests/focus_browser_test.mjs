// Where the keyboard focus goes when the control that had it goes away: each case
// walks to a control with Tab alone, presses Enter, and reads document.activeElement
// once the page has done what was asked. It may never be left on the page body.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { closeBrowser, closePage, launchBrowser, openPage, pageErrors, startHost, waitFor } from "./harness.mjs";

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
async function openPane(page, label) {
  await tabTo(page, `button "${label}" in the sidebar`);
  await page.keyboard.press("Enter");
  await page.getByRole("heading", { level: 1, name: label }).waitFor();
}

const terms = (host) => (host.readJson("dictionary.json") ?? []).map((e) => e.term);
const sent = (host, cmd) => host.commands("main").filter((c) => c.cmd === cmd).length;
const card = (page, id) => page.locator(`.model-card[data-model="${id}"]`);

// Each case: the host, the pane, the control Tab walks to, the keys then pressed,
// what shows the action done, and where the focus must be then.
const CASES = [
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
      await page.locator(".nav").waitFor();
      if (c.status) await host.control({ op: "status", set: c.status });
      if (c.update) {
        await host.control({ op: "update", status: c.update });
        await page.locator(".update-bar").waitFor();
      }
      if (c.pane !== "Home") await openPane(page, c.pane);
      await tabTo(page, c.start);
      for (const key of c.keys) await page.keyboard.press(key);
      await waitFor(() => c.done(page, host), { what: `${c.name}: the action done` });
      // Whatever the host still sends (status, model lists) reaches the page first.
      await host.control({ op: "recorded" });
      const now = await focused(page);
      if (c.focus instanceof RegExp) assert.match(now, c.focus);
      else assert.equal(now, c.focus);
      assert.deepEqual(pageErrors(page), []);
    } finally {
      if (page) await closePage(page);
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
