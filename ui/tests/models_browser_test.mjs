// The Speech model, Cleanup and word-list panes in Chromium, against the test host's
// real command bodies (fake model fetches, real settings and list files).
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  axe,
  closeBrowser,
  fits,
  launchBrowser,
  openPage,
  pageErrors,
  shoot,
  startHost,
  waitFor,
} from "./harness.mjs";

const EN = "parakeet_unified_en";
const V3 = "parakeet_v3";
const WHISPER = "whisper_large_v3_turbo";

const SETTINGS = {
  shortcut: "Ctrl+Win",
  shortcut_mode: "hold",
  microphone: null,
  model: EN,
  language: "en",
  cleanup_mode: "basic",
  emoji_policy: "whenSpoken",
  sound_set: "click",
  sound_volume: 0.5,
  launch_at_login: false,
  onboarding_complete: true,
  press_enter_command: true,
  scratch_command: true,
};

// One term longer than its row is wide, with no blank to break at.
const LONG_TERM = "Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft-Jahreshauptversammlung";
const DICTIONARY = [
  { term: "Quelvorant", isEnabled: true, source: "manual" },
  { term: "Kubernetes", isEnabled: false, source: "learned" },
  { term: "PostgreSQL", isEnabled: true, source: "manual" },
  { term: LONG_TERM, isEnabled: true, source: "learned" },
];
const CORRECTIONS = [
  { heard: "kel vorant", written: "Quelvorant" },
  { heard: "get hub", written: "GitHub" },
];
const SNIPPETS = [
  { trigger: "my address", expansion: "1 Long Road\nSpringfield 4021", isEnabled: true },
  { trigger: "sign off", expansion: "Best regards,\nSam", isEnabled: false },
];

function readJson(host, name) {
  return host.readJson(name) ?? undefined;
}

// Waits until the file holds `expected` (compared on the members the page sends).
async function fileHolds(host, name, expected, pick = (x) => x) {
  let seen;
  await waitFor(() => {
    const json = readJson(host, name);
    seen = json === undefined ? undefined : pick(json);
    try {
      assert.deepEqual(seen, expected);
      return true;
    } catch {
      return false;
    }
  }, { what: `${name} to hold ${JSON.stringify(expected)}` }).catch((e) => {
    throw new Error(`${e.message}; it holds ${JSON.stringify(seen)}`);
  });
}

async function show(page, label) {
  await page.locator("nav").getByRole("button", { name: new RegExp(`^${label}`) }).click();
  await page.getByRole("heading", { level: 1, name: label }).waitFor();
}

function card(page, id) {
  return page.locator(`.model-card[data-model="${id}"]`);
}

function sent(host, cmd) {
  return host.commands("main").filter((c) => c.cmd === cmd);
}

before(async () => {
  await launchBrowser();
});
after(async () => {
  await closeBrowser();
});

// The catalogue as the host has it: Parakeet v3 (669 MB) and Whisper (874 MB) can be
// installed; Parakeet Unified English has no published file, so it never is.
test("a model download through the model commands: progress, cancel, resume, discard, delete", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: V3 } });
  try {
    const page = await openPage(host);
    await show(page, "Speech model");
    const whisper = card(page, WHISPER);
    await whisper.getByRole("button", { name: "Download" }).click();
    await waitFor(() => sent(host, "download_model").length === 1, { what: "download_model" });
    assert.deepEqual(sent(host, "download_model")[0].args, { id: WHISPER });
    // Not the selected model and not onboarding: the download does not select it.
    assert.equal(sent(host, "select_model").length, 0);

    await host.control({ op: "download", id: WHISPER, done: 437_094_037, total: 874_188_075 });
    await whisper.getByText("437 MB of 874 MB").waitFor();
    assert.equal(await whisper.getByRole("progressbar").getAttribute("aria-valuenow"), "50");
    await whisper.getByRole("button", { name: "Cancel" }).click();
    await whisper.getByRole("button", { name: "Resume (437 MB of 874 MB)" }).waitFor();
    assert.equal(await whisper.getByRole("progressbar").count(), 0);
    assert.deepEqual(sent(host, "cancel_download")[0].args, { id: WHISPER });

    // Discard removes the part file: the button is a plain Download again.
    await whisper.getByRole("button", { name: "Discard" }).click();
    await whisper.getByRole("button", { name: "Download", exact: true }).waitFor();
    assert.deepEqual(sent(host, "delete_model").at(-1).args, { id: WHISPER });

    // A failed download shows its error under its card until one ends without one.
    await whisper.getByRole("button", { name: "Download" }).click();
    await host.control({ op: "download", id: WHISPER, error: "the network went away" });
    await whisper.locator(".model-error").getByText("the network went away").waitFor();
    await whisper.getByRole("button", { name: "Download" }).click();
    await host.control({ op: "download", id: WHISPER, done: 10, total: 874_188_075 });
    // The progress takes the error's place while it runs; finishing clears it for good.
    await whisper.getByRole("progressbar").waitFor();
    assert.equal(await whisper.locator(".model-error").count(), 0);
    await host.control({ op: "download", id: WHISPER, finish: true });
    await whisper.getByText("· Downloaded").waitFor();
    assert.equal(await whisper.locator(".model-error").count(), 0);

    // Installed: Use selects it and the settings take the reply.
    await whisper.getByRole("button", { name: "Use", exact: true }).click();
    await fileHolds(host, "settings.json", WHISPER, (s) => s.model);
    await whisper.getByText("In use").waitFor();
    assert.equal(await whisper.getByRole("radio").getAttribute("aria-checked"), "true");
    assert.equal(await whisper.getByRole("button", { name: "Use", exact: true }).count(), 0);

    // Delete asks first; Cancel keeps the model.
    await whisper.getByRole("button", { name: "Delete" }).click();
    await whisper.getByText("Delete Whisper large-v3-turbo? You can download it again later.").waitFor();
    const deletes = sent(host, "delete_model").length;
    await whisper.getByRole("button", { name: "Cancel" }).click();
    await whisper.getByRole("button", { name: "Delete" }).click();
    await whisper.getByRole("button", { name: "Confirm" }).click();
    await waitFor(() => sent(host, "delete_model").length === deletes + 1, { what: "delete_model" });
    // Selected but not installed: an enabled selector, and not in use.
    await whisper.getByRole("button", { name: "Download" }).waitFor();
    assert.equal(await whisper.getByRole("radio").isDisabled(), false);
    assert.equal(await whisper.getByText("In use").count(), 0);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
});

test("Delete's question by keyboard: the focus on its Cancel, Escape closes it, the focus back on Delete", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: V3 }, installed: [V3, WHISPER] });
  try {
    const page = await openPage(host);
    await show(page, "Speech model");
    const whisper = card(page, WHISPER);
    const question = whisper.getByText("Delete Whisper large-v3-turbo? You can download it again later.");
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement;
        return !el || el === document.body ? "the body" : el.textContent.trim();
      });
    const closings = [
      ["Escape", async () => page.keyboard.press("Escape")],
      ["Enter on Cancel", async () => page.keyboard.press("Enter")],
      ["Escape from Confirm", async () => {
        await page.keyboard.press("Tab");
        assert.equal(await focused(), "Confirm");
        await page.keyboard.press("Escape");
      }],
    ];
    for (const [how, close] of closings) {
      await whisper.getByRole("button", { name: "Delete" }).focus();
      await page.keyboard.press("Enter");
      await question.waitFor();
      assert.equal(await focused(), "Cancel", `${how}: the question's Cancel has the focus`);
      assert.equal(await whisper.getByRole("group", { name: "Delete Whisper large-v3-turbo?" }).count(), 1);
      await close();
      await question.waitFor({ state: "detached" });
      assert.equal(await focused(), "Delete", `${how}: the focus back on Delete`);
    }
    assert.equal(sent(host, "delete_model").length, 0, "nothing deleted");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await waitFor(() => sent(host, "delete_model").length === 1, { what: "delete_model" });
    assert.deepEqual(sent(host, "delete_model")[0].args, { id: WHISPER });
  } finally {
    await host.close();
  }
});

test("the selector, the general error and the selected model's download", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: WHISPER, language: "de" }, installed: [V3] });
  try {
    const page = await openPage(host);
    await show(page, "Speech model");
    const en = card(page, EN);
    const v3 = card(page, V3);
    const whisper = card(page, WHISPER);
    assert.equal(await en.getByRole("radio").isDisabled(), true);
    assert.equal(await en.getByRole("radio").getAttribute("title"), "Not available to download");
    assert.equal(await whisper.getByRole("radio").getAttribute("title"), "Download it first");
    assert.equal(await v3.getByRole("radio").getAttribute("title"), "Use this model");
    assert.equal(await v3.getByRole("radio").getAttribute("aria-label"), "Use Parakeet v3");
    // Selected but not installed: the selector stays usable.
    assert.equal(await whisper.getByRole("radio").isDisabled(), false);
    assert.equal(await whisper.getByRole("radio").getAttribute("aria-checked"), "true");

    // The selected model's download selects it once download_model has answered.
    await whisper.getByRole("button", { name: "Download" }).click();
    await waitFor(() => sent(host, "select_model").length === 1, { what: "select_model" });
    assert.deepEqual(sent(host, "select_model")[0].args, { id: WHISPER });
    const order = host.commands("main").map((c) => c.cmd).filter((c) => c === "download_model" || c === "select_model");
    assert.deepEqual(order, ["download_model", "select_model"]);
    await whisper.getByRole("button", { name: "Cancel" }).click();
    await whisper.getByRole("button", { name: "Download" }).waitFor();

    // A failed action shows its text under the cards and the list is fetched again.
    await host.control({ op: "fail", cmd: "select_model", error: "Couldn't save settings: disk full" });
    const lists = sent(host, "list_models").length;
    await v3.getByRole("radio").click();
    await page.locator(".model-list-error").getByText("Couldn't save settings: disk full").waitFor();
    await waitFor(() => sent(host, "list_models").length > lists, { what: "the list fetched again" });
    await v3.getByRole("radio").click();
    await fileHolds(host, "settings.json", V3, (s) => s.model);
    await waitFor(async () => (await page.locator(".model-list-error").count()) === 0, { what: "the error cleared" });
    await waitFor(async () => (await v3.getByRole("radio").getAttribute("aria-checked")) === "true", {
      what: "v3 selected",
    });
  } finally {
    await host.close();
  }
});

test("the language row follows the selected model", async () => {
  const host = await startHost({
    settings: { ...SETTINGS, model: WHISPER, language: "cy" },
    installed: [WHISPER, V3],
  });
  try {
    const page = await openPage(host);
    await show(page, "Speech model");
    const select = page.getByRole("combobox", { name: "Dictation language" });
    await select.waitFor();
    const options = await select.locator("option").evaluateAll((o) => o.map((x) => x.value));
    // The saved language the model does not offer stays first, then auto and the 43.
    assert.equal(options.length, 45);
    assert.deepEqual(options.slice(0, 4), ["cy", "auto", "en", "hi"]);
    assert.equal(await select.locator("option").first().textContent(), "Welsh");
    assert.equal(await select.inputValue(), "cy");
    await page.getByText("Naming the language is faster and more accurate than detecting it.").waitFor();
    await select.selectOption("ja");
    await fileHolds(host, "settings.json", "ja", (s) => s.language);

    // Parakeet v3 offers its own languages; selecting it moved "ja" to "en".
    await card(page, V3).getByRole("button", { name: "Use", exact: true }).click();
    await fileHolds(host, "settings.json", { model: V3, language: "en" }, (s) => ({
      model: s.model,
      language: s.language,
    }));
    await waitFor(async () => (await select.locator("option").count()) === 25, { what: "the European list" });
    assert.equal(await select.inputValue(), "en");
    assert.equal(await page.getByText("Naming the language is faster").count(), 0);
  } finally {
    await host.close();
  }

  // The model that is not available offers no control and speaks of no languages.
  const english = await startHost({ settings: { ...SETTINGS, model: EN, language: "en" }, installed: [] });
  try {
    const page = await openPage(english);
    await show(page, "Speech model");
    await page.getByText("The chosen model is not available. Choose another model above.").waitFor();
    assert.equal(await page.getByText("understands English only").count(), 0);
    assert.equal(await page.getByRole("combobox").count(), 0);
  } finally {
    await english.close();
  }
});

test("the model state banner and the list following the status", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: V3 } });
  try {
    const page = await openPage(host);
    await show(page, "Speech model");
    await card(page, V3).waitFor();
    const cases = [
      [{ state: "loading" }, "Loading the model into memory — a few seconds.", /^banner$/],
      [{ state: "failed", message: "out of memory" }, "The model couldn't load: out of memory", /amber/],
      [{ state: "unsupported", message: "This processor lacks AVX2." }, "This processor lacks AVX2.", /red/],
    ];
    for (const [model, text, tone] of cases) {
      const lists = sent(host, "list_models").length;
      await host.control({ op: "status", set: { model: { id: V3, ...model } } });
      const banner = page.locator(".banner", { hasText: text });
      await banner.waitFor();
      assert.match(await banner.getAttribute("class"), tone);
      // Every "status" fetches the list again.
      await waitFor(() => sent(host, "list_models").length > lists, { what: "list_models after status" });
    }
    await host.control({ op: "status", set: { model: { id: V3, state: "ready", backend: "cpu" } } });
    await page.locator(".banner").waitFor({ state: "detached" });
  } finally {
    await host.close();
  }
});

// Onboarding's model step shows the compact list; skipped while the onboarding view
// in this tree does not have it yet.
const onboardingHasList = fs
  .readFileSync(new URL("../src/main/panes/onboarding.jsx", import.meta.url), "utf8")
  .includes("<ModelList compact");

// From onboarding's welcome to its model step; the compact list once it shows a card.
async function onboardingModels(page) {
  await page.getByRole("button", { name: "Get started" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  const list = page.locator(".model-list.compact");
  await list.locator(".model-card").first().waitFor();
  return list;
}

test("onboarding's compact list selects a model as soon as its download starts", { skip: !onboardingHasList }, async () => {
  // A model without a published file is not recommended, so the compact list holds
  // only the selected model here.
  const host = await startHost({
    settings: { ...SETTINGS, model: WHISPER, onboarding_complete: false },
    installed: [V3],
    partial: { [WHISPER]: 100_000_000 },
  });
  try {
    const page = await openPage(host);
    const list = await onboardingModels(page);
    // Only the selected model (nothing is recommended), and no Discard.
    assert.deepEqual(await list.locator(".model-card").evaluateAll((c) => c.map((x) => x.dataset.model)), [WHISPER]);
    assert.equal(await list.getByText("Recommended for English").count(), 0);
    await card(page, WHISPER).getByRole("button", { name: "Resume (100 MB of 874 MB)" }).waitFor();
    assert.equal(await card(page, WHISPER).getByRole("button", { name: "Discard" }).count(), 0);

    host.clearCommands();
    await card(page, WHISPER).getByRole("button", { name: "Resume (100 MB of 874 MB)" }).click();
    await waitFor(() => host.commands("select_model").length === 1, { what: "select_model sent" });
    const order = host.commands("main").map((c) => c.cmd).filter((c) => c === "download_model" || c === "select_model");
    assert.deepEqual(order, ["download_model", "select_model"]);
    // Selected at once, but not in use before its file is there.
    await host.control({ op: "download", id: WHISPER, done: 200_000_000, total: 874_188_075 });
    await card(page, WHISPER).getByRole("progressbar").waitFor();
    assert.equal(await card(page, WHISPER).getByRole("radio").getAttribute("aria-checked"), "true");
    assert.equal(await card(page, WHISPER).getByText("In use").count(), 0);
  } finally {
    await host.close();
  }
});

test("a model without a published file shows as not available, with nothing to press, and nothing recommends it", async () => {
  for (const selected of [V3, EN]) {
    const host = await startHost({ settings: { ...SETTINGS, model: selected }, installed: [V3] });
    try {
      const page = await openPage(host);
      await show(page, "Speech model");
      const en = card(page, EN);
      await en.waitFor();
      await en.getByText("Not available").waitFor();
      assert.equal(await en.getByRole("button").count(), 0, `${selected}: no Download that cannot work`);
      assert.equal(await en.getByText("In use").count(), 0, selected);
      assert.equal(await en.getByRole("radio").getAttribute("aria-checked"), String(selected === EN));
      const pane = await page.locator(".content").innerText();
      assert.equal(pane.includes("Recommended"), false, `${selected}: ${pane}`);
      assert.doesNotMatch(pane, /Parakeet Unified English (is|covers)/, selected);
      await page.getByText("Parakeet v3 covers 25 European languages").waitFor();
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await host.close();
    }
  }
});

test("Discard takes the failed download's error away with its part file", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: V3 }, partial: { [WHISPER]: 100_000_000 } });
  try {
    const page = await openPage(host);
    await show(page, "Speech model");
    const whisper = card(page, WHISPER);
    await whisper.getByRole("button", { name: "Resume (100 MB of 874 MB)" }).click();
    await host.control({ op: "download", id: WHISPER, error: "the network went away" });
    await whisper.locator(".model-error").getByText("the network went away").waitFor();
    await whisper.getByRole("button", { name: "Resume (100 MB of 874 MB)" }).waitFor();
    await whisper.getByRole("button", { name: "Discard" }).click();
    await whisper.getByRole("button", { name: "Download", exact: true }).waitFor();
    await waitFor(async () => (await whisper.locator(".model-error").count()) === 0, { what: "the error gone" });
  } finally {
    await host.close();
  }
});

test("onboarding's model step speaks of the models it offers, none in use yet, with one primary button", async () => {
  const cases = [
    // The stored model, what the step lists, and what it says about them.
    [V3, [V3], "Parakeet v3 understands 25 European languages, English among them."],
    [
      // An older setting naming the model that cannot be had: every one that can.
      EN,
      [V3, WHISPER],
      "Parakeet v3 understands 25 European languages, English among them. " +
        "Whisper large-v3-turbo understands 99 languages, detected automatically.",
    ],
  ];
  for (const [model, listed, words] of cases) {
    const host = await startHost({ settings: { ...SETTINGS, model, onboarding_complete: false }, installed: [] });
    try {
      const page = await openPage(host);
      const list = await onboardingModels(page);
      await waitFor(async () => (await page.locator(".onb-text").innerText()).includes(words), {
        what: `${model}: ${words}`,
      });
      assert.doesNotMatch(await page.locator(".onb-card").innerText(), /Unified|In use/, model);
      assert.deepEqual(await list.locator(".model-card").evaluateAll((c) => c.map((x) => x.dataset.model)), listed);
      assert.equal(await page.locator(".onb-card .button.primary:visible").count(), 1, `${model}: one primary button`);
      if (model === V3) {
        await page.mouse.move(0, 0);
        await shoot(page, "models-onboarding-model");
        const dark = await openPage(host, { scheme: "dark" });
        await onboardingModels(dark);
        await dark.getByText(words).waitFor();
        await dark.mouse.move(0, 0);
        await shoot(dark, "models-onboarding-model");
      }
    } finally {
      await host.close();
    }
  }
});

test("Cleanup saves its mode and emoji policy; the policy waits under Exact", async () => {
  const host = await startHost({ settings: SETTINGS });
  try {
    const page = await openPage(host);
    await show(page, "Cleanup");
    const emoji = page.getByRole("radiogroup", { name: "Emoji" });
    await emoji.getByRole("radio", { name: "Expressive" }).click();
    await fileHolds(host, "settings.json", "expressive", (s) => s.emoji_policy);
    await page.getByText("The same as When spoken in Basic cleanup").waitFor();

    await page.getByRole("radiogroup", { name: "Cleanup" }).getByRole("radio", { name: "Exact" }).click();
    await fileHolds(host, "settings.json", "exact", (s) => s.cleanup_mode);
    await page.getByText("Your words exactly as recognised, trimmed. Nothing is rewritten.").waitFor();
    assert.equal(await emoji.getByRole("radio", { name: "Never" }).isDisabled(), true);
    // Nothing looks chosen while the policy does nothing.
    for (const name of ["Never", "When spoken", "Expressive"]) {
      const radio = emoji.getByRole("radio", { name });
      assert.equal(await radio.getAttribute("aria-checked"), "false", `${name} under Exact`);
      assert.doesNotMatch((await radio.getAttribute("class")) ?? "", /\bon\b/, `${name} under Exact`);
    }
    // Greyed out with its reason, and no promise of emoji.
    await page
      .getByText("Off in Exact mode, which writes your words as recognised: spoken emoji names stay words.")
      .waitFor();
    assert.equal(await page.getByText("The same as When spoken in Basic cleanup").count(), 0);

    // A failed save puts the old mode back and says why.
    await host.control({ op: "fail", cmd: "save_settings", error: "Couldn't save settings: disk full" });
    await page.getByRole("radiogroup", { name: "Cleanup" }).getByRole("radio", { name: "Basic" }).click();
    await page.getByText("Couldn't save settings: disk full").waitFor();
    assert.equal(
      await page.getByRole("radiogroup", { name: "Cleanup" }).getByRole("radio", { name: "Exact" }).getAttribute("aria-checked"),
      "true",
    );
    assert.equal(readJson(host, "settings.json").cleanup_mode, "exact");
  } finally {
    await host.close();
  }
});

// The colour an element shows: its background over what is behind it, faded by its opacity.
function shownColour(locator) {
  return locator.evaluate((el) => {
    const parse = (text) => {
      const srgb = /color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.]+))?\)/.exec(text);
      if (srgb) return [srgb[1] * 255, srgb[2] * 255, srgb[3] * 255, srgb[4] === undefined ? 1 : Number(srgb[4])];
      const rgb = /rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/.exec(text);
      if (!rgb) throw new Error(`unread colour ${text}`);
      return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), rgb[4] === undefined ? 1 : Number(rgb[4])];
    };
    const over = (below, [r, g, b, a]) => [r, g, b].map((c, i) => below[i] + (c - below[i]) * a);
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    let colour = [255, 255, 255];
    for (const e of chain) {
      const behind = colour;
      const style = getComputedStyle(e);
      const painted = over(behind, parse(style.backgroundColor));
      colour = over(behind, [...painted, Number(style.opacity)]);
    }
    return colour;
  });
}
const distance = (a, b) => Math.hypot(...a.map((c, i) => c - b[i]));
const chroma = (c) => Math.max(...c) - Math.min(...c);

test("in both palettes the chosen segment stands out, a disabled primary button looks disabled, and selects look alike", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: WHISPER }, installed: [WHISPER], dictionary: [] });
  try {
    for (const scheme of ["light", "dark"]) {
      const page = await openPage(host, { scheme });
      await show(page, "Cleanup");
      const modes = page.getByRole("radiogroup", { name: "Cleanup" });
      const chosen = await shownColour(modes.getByRole("radio", { name: "Basic" }));
      const track = await shownColour(modes);
      assert.ok(distance(chosen, track) >= 20, `${scheme}: chosen ${chosen} on ${track}`);

      await show(page, "Dictionary");
      const add = page.getByRole("button", { name: "Add", exact: true });
      assert.equal(await add.isDisabled(), true);
      const disabled = await shownColour(add);
      assert.ok(chroma(disabled) <= 16, `${scheme}: a disabled Add shows ${disabled}`);
      await page.getByRole("textbox", { name: "Add a term" }).fill("Quelvorant");
      const enabled = await shownColour(add);
      assert.ok(chroma(enabled) >= 60, `${scheme}: an enabled Add shows ${enabled}`);

      // The dictation language selector is drawn as General's selectors are.
      const look = (select) =>
        select.evaluate((el) => {
          const style = getComputedStyle(el);
          return ["appearance", "height", "border-radius", "background-color", "background-image", "font-size"].map(
            (name) => `${name}: ${style.getPropertyValue(name)}`,
          );
        });
      await show(page, "Speech model");
      const language = await look(page.getByRole("combobox", { name: "Dictation language" }));
      await show(page, "General");
      assert.deepEqual(language, await look(page.getByRole("combobox", { name: "Sounds" })), scheme);
      await page.close();
    }
  } finally {
    await host.close();
  }
});

test("Dictionary: adds trimmed terms once whatever the case, switches and removes by position", async () => {
  const host = await startHost({ settings: SETTINGS, dictionary: [] });
  try {
    const page = await openPage(host);
    await show(page, "Dictionary");
    await page.getByText("No terms yet. Add a name you dictate often, like Quelvorant.").waitFor();
    const box = page.getByRole("textbox", { name: "Add a term" });
    const add = page.getByRole("button", { name: "Add", exact: true });
    await box.fill("   ");
    assert.equal(await add.isDisabled(), true);
    await box.fill("  Quelvorant ");
    await box.press("Enter");
    await fileHolds(host, "dictionary.json", ["Quelvorant"], (l) => l.map((e) => e.term));
    const stored = readJson(host, "dictionary.json")[0];
    assert.equal(stored.isEnabled, true);
    assert.equal(stored.source, "manual");
    assert.equal(await box.inputValue(), "");
    await page.locator(".group-foot").getByText("1 term", { exact: true }).waitFor();

    // A term differing only in case adds nothing, and the box is cleared.
    const saves = sent(host, "save_dictionary").length;
    await box.fill("QUELVORANT");
    await add.click();
    assert.equal(await box.inputValue(), "");
    await box.fill("kubernetes");
    await add.click();
    await fileHolds(host, "dictionary.json", ["Quelvorant", "kubernetes"], (l) => l.map((e) => e.term));
    assert.equal(sent(host, "save_dictionary").length, saves + 1);
    await page.getByText("2 terms").waitFor();

    await page.getByRole("switch", { name: "Use Quelvorant" }).click();
    await fileHolds(host, "dictionary.json", [false, true], (l) => l.map((e) => e.isEnabled));
    await page.getByRole("button", { name: "Remove Quelvorant" }).click();
    await fileHolds(host, "dictionary.json", ["kubernetes"], (l) => l.map((e) => e.term));

    // A failed save keeps the new list on screen with its error; the next save clears it.
    await host.control({ op: "fail", cmd: "save_dictionary", error: "Couldn't save dictionary.json: io: disk full" });
    await box.fill("Vite");
    await box.press("Enter");
    await page.getByRole("alert").getByText("Couldn't save dictionary.json: io: disk full").waitFor();
    await page.getByText("Vite", { exact: true }).waitFor();
    assert.deepEqual(readJson(host, "dictionary.json").map((e) => e.term), ["kubernetes"]);
    await box.fill("Rust");
    await box.press("Enter");
    await fileHolds(host, "dictionary.json", ["kubernetes", "Vite", "Rust"], (l) => l.map((e) => e.term));
    await page.getByText("3 terms").waitFor();

    // Saves of one list go one at a time, so the file always ends with the newest list.
    await host.control({ op: "delay", cmd: "save_dictionary", ms: 700 });
    const before = sent(host, "save_dictionary").length;
    await box.fill("One");
    await box.press("Enter");
    await box.fill("Two");
    await box.press("Enter");
    await page.getByText("5 terms").waitFor();
    await page.waitForTimeout(300);
    assert.equal(sent(host, "save_dictionary").length, before + 1);
    await fileHolds(host, "dictionary.json", ["kubernetes", "Vite", "Rust", "One", "Two"], (l) => l.map((e) => e.term));
    assert.equal(sent(host, "save_dictionary").length, before + 2);
  } finally {
    await host.close();
  }
});

test("Word lists: rows added with the pane open keep their id, creation time and usage count", async () => {
  const host = await startHost({ settings: SETTINGS, dictionary: [], corrections: [] });
  try {
    const page = await openPage(host);
    await show(page, "Dictionary");
    const box = page.getByRole("textbox", { name: "Add a term" });
    await box.fill("Kubernetes");
    await box.press("Enter");
    await fileHolds(host, "dictionary.json", ["Kubernetes"], (l) => l.map((e) => e.term));
    // Two dictations count the term, the way the dictation controller rewrites the file.
    const file = path.join(host.dataDir, "dictionary.json");
    const counted = readJson(host, "dictionary.json");
    counted[0].usageCount = 2;
    fs.writeFileSync(file, JSON.stringify(counted, null, 2));

    await box.fill("Helm");
    await box.press("Enter");
    await fileHolds(host, "dictionary.json", ["Kubernetes", "Helm"], (l) => l.map((e) => e.term));
    const [kept] = readJson(host, "dictionary.json");
    assert.deepEqual(
      { id: kept.id, createdAt: kept.createdAt, usageCount: kept.usageCount },
      { id: counted[0].id, createdAt: counted[0].createdAt, usageCount: 2 },
    );

    await show(page, "Corrections");
    await page.getByText("No corrections yet. Example: “kel vorant” → “Quelvorant”.").waitFor();
    await page.locator(".list-add").getByRole("textbox", { name: "Heard" }).fill("pie torch");
    await page.locator(".list-add").getByRole("textbox", { name: "Written" }).fill("PyTorch");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await fileHolds(host, "corrections.json", ["PyTorch"], (l) => l.map((c) => c.written));
    const [added] = readJson(host, "corrections.json");
    const written = page.locator(".list-row").getByRole("textbox", { name: "Written" }).first();
    await written.fill("PyTorch 2");
    await page.getByRole("heading", { level: 1 }).click();
    await fileHolds(host, "corrections.json", ["PyTorch 2"], (l) => l.map((c) => c.written));
    const [edited] = readJson(host, "corrections.json");
    assert.deepEqual({ id: edited.id, createdAt: edited.createdAt }, { id: added.id, createdAt: added.createdAt });
  } finally {
    await host.close();
  }
});

test("Dictionary: a list that cannot be read shows why and offers no adding", async () => {
  const host = await startHost({ settings: SETTINGS });
  try {
    fs.writeFileSync(path.join(host.dataDir, "dictionary.json"), "{ not json");
    const page = await openPage(host);
    await show(page, "Dictionary");
    await page.getByRole("alert").getByText(/^Couldn't read .*dictionary\.json: json: /).waitFor();
    assert.equal(await page.getByRole("textbox", { name: "Add a term" }).isDisabled(), true);
    assert.equal(await page.locator(".list-row").count(), 0);
  } finally {
    await host.close();
  }
});

test("Corrections: edits saved on blur, trimmed, only when changed", async () => {
  const host = await startHost({ settings: SETTINGS, corrections: CORRECTIONS });
  try {
    const page = await openPage(host);
    await show(page, "Corrections");
    const heard = page.locator(".list-row").getByRole("textbox", { name: "Heard" });
    const written = page.locator(".list-row").getByRole("textbox", { name: "Written" });
    await heard.first().waitFor();

    // The same text with blanks around it is not saved, and the box shows the stored text.
    await heard.first().fill("  kel vorant ");
    await written.first().focus();
    assert.equal(await heard.first().inputValue(), "kel vorant");
    await written.first().fill(" Quelvorant app ");
    await page.getByRole("heading", { level: 1 }).click();
    await fileHolds(host, "corrections.json", [
      { heard: "kel vorant", written: "Quelvorant app" },
      { heard: "get hub", written: "GitHub" },
    ], (l) => l.map(({ heard, written }) => ({ heard, written })));
    assert.equal(sent(host, "save_corrections").length, 1);

    // Adding: both needed, Enter in Written adds, both trimmed.
    const add = page.getByRole("button", { name: "Add", exact: true });
    const newHeard = page.locator(".list-add").getByRole("textbox", { name: "Heard" });
    const newWritten = page.locator(".list-add").getByRole("textbox", { name: "Written" });
    await newHeard.fill(" pie torch ");
    assert.equal(await add.isDisabled(), true);
    await newWritten.fill(" PyTorch ");
    await newWritten.press("Enter");
    await fileHolds(host, "corrections.json", ["kel vorant", "get hub", "pie torch"], (l) => l.map((c) => c.heard));
    assert.equal(readJson(host, "corrections.json")[2].written, "PyTorch");
    assert.equal(await newHeard.inputValue(), "");
    assert.equal(await newWritten.inputValue(), "");

    // Remove by position: the second row goes, the boxes show the rows that stay.
    await page.getByRole("button", { name: "Remove correction" }).nth(1).click();
    await fileHolds(host, "corrections.json", ["kel vorant", "pie torch"], (l) => l.map((c) => c.heard));
    assert.equal(await heard.nth(1).inputValue(), "pie torch");

    // Removing everything shows the empty text.
    await page.getByRole("button", { name: "Remove correction" }).first().click();
    await page.getByRole("button", { name: "Remove correction" }).first().click();
    await page.getByText("No corrections yet. Example: “kel vorant” → “Quelvorant”.").waitFor();
    await fileHolds(host, "corrections.json", []);
  } finally {
    await host.close();
  }
});

test("Snippets: trigger trimmed, expansion as typed, switch, failed save keeps the list", async () => {
  const host = await startHost({ settings: SETTINGS, snippets: SNIPPETS });
  try {
    const page = await openPage(host);
    await show(page, "Snippets");
    const expansion = page.locator(".list-row").getByRole("textbox", { name: "Expansion" }).first();
    await expansion.waitFor();
    // An expansion changed only in blanks is a change.
    await expansion.fill("1 Long Road\nSpringfield 4021 ");
    await page.getByRole("heading", { level: 1 }).click();
    await fileHolds(host, "snippets.json", "1 Long Road\nSpringfield 4021 ", (l) => l[0].expansion);
    const trigger = page.locator(".list-row").getByRole("textbox", { name: "Trigger" }).first();
    await trigger.fill(" my address ");
    await page.getByRole("heading", { level: 1 }).click();
    assert.equal(sent(host, "save_snippets").length, 1);

    await page.getByRole("switch", { name: "Use sign off" }).click();
    await fileHolds(host, "snippets.json", [true, true], (l) => l.map((s) => s.isEnabled));

    await host.control({ op: "fail", cmd: "save_snippets", error: "Couldn't save snippets.json: io: read-only" });
    await page.getByRole("textbox", { name: "Trigger phrase" }).fill("  my link ");
    await page.getByRole("textbox", { name: "What it expands to" }).fill(" https://example.com ");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("alert").getByText("Couldn't save snippets.json: io: read-only").waitFor();
    assert.equal(await page.locator(".list-row").count(), 3);
    assert.equal(readJson(host, "snippets.json").length, 2);
    await page.getByRole("button", { name: "Remove snippet" }).first().click();
    await fileHolds(host, "snippets.json", [
      { trigger: "sign off", expansion: "Best regards,\nSam", isEnabled: true },
      { trigger: "my link", expansion: " https://example.com ", isEnabled: true },
    ], (l) => l.map(({ trigger, expansion, isEnabled }) => ({ trigger, expansion, isEnabled })));
    await page.locator(".list-error").waitFor({ state: "detached" });
  } finally {
    await host.close();
  }
});

// --- a setting naming the model that cannot be had, and the model in use -----------------

const REASON = "This version of Quelvorant can't run this model.";

// The lines a text takes on screen.
function lines(locator) {
  return locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  });
}

test("a setting naming the model that is not available: Home offers a choice, the card says why and comes last", async () => {
  // Whatever else is on disk, the pages say the same.
  for (const installed of [[], [V3], [V3, WHISPER]]) {
    const what = `installed ${JSON.stringify(installed)}`;
    const host = await startHost({ settings: { ...SETTINGS, model: EN }, installed });
    try {
      const page = await openPage(host, { width: 820, height: 560 });
      const modelRow = page.locator(".home .row").filter({ hasText: "Speech model" });
      await modelRow.getByText("Parakeet Unified English is not available in this version of Quelvorant.").waitFor();
      assert.deepEqual(await modelRow.locator(".row-control").allInnerTexts(), ["Choose a model"], what);
      assert.equal(await modelRow.locator(".button.primary").count(), 1, what);
      assert.equal(await page.getByRole("button", { name: "Download" }).count(), 0, `${what}: no Download that leads nowhere`);
      if (installed.length === 1) {
        await shoot(page, "home-model-unavailable");
        assert.deepEqual(await fits(page), [], what);
        assert.deepEqual(await axe(page), [], what);
      }

      await modelRow.getByRole("button", { name: "Choose a model" }).click();
      await page.getByRole("heading", { level: 1, name: "Speech model" }).waitFor();
      await card(page, EN).waitFor();
      assert.deepEqual(
        await page.locator(".model-card").evaluateAll((c) => c.map((x) => x.dataset.model)),
        [V3, WHISPER, EN],
        `${what}: the model that cannot be had comes last`,
      );
      const reason = card(page, EN).getByText(REASON, { exact: true });
      await reason.waitFor();
      assert.equal(await lines(reason), 1, `${what}: the reason in one line`);
      await page.getByText("The chosen model is not available. Choose another model above.").waitFor();
      assert.equal(await page.getByText("understands English only").count(), 0, what);
      if (installed.length === 1) {
        await shoot(page, "models-model-unavailable");
        assert.deepEqual(await fits(page), [], what);
        const dark = await openPage(host, { scheme: "dark" });
        await dark.locator(".home .row").getByText("is not available in this version").waitFor();
        await shoot(dark, "home-model-unavailable");
        await show(dark, "Speech model");
        await card(dark, EN).getByText(REASON).waitFor();
        await shoot(dark, "models-model-unavailable");
      }
      assert.deepEqual(pageErrors(page), [], what);
    } finally {
      await host.close();
    }
  }
});

test("a setting naming the model that is not available: Home shows the download that replaces it, then the new model", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: EN }, installed: [] });
  try {
    const page = await openPage(host);
    const modelRow = page.locator(".home .row").filter({ hasText: "Speech model" });
    await modelRow.getByRole("button", { name: "Choose a model" }).click();
    await card(page, V3).getByRole("button", { name: "Download" }).click();
    await host.control({ op: "download", id: V3, done: 182_000_000, total: 456_000_000 });
    await page.locator('.nav-item[data-pane="home"]').click();
    await modelRow.getByText("Downloading 40%").waitFor();
    assert.equal(
      await modelRow.locator(".row-desc").innerText(),
      "Parakeet Unified English is not available in this version of Quelvorant. Parakeet v3 takes its place once downloaded.",
    );
    assert.equal(await modelRow.getByRole("button").count(), 0, "no Choose a model while the download runs");
    await page.mouse.move(0, 0);
    await shoot(page, "home-model-replacing");
    assert.deepEqual(await fits(page), []);

    // The download selects it: Home speaks of the new model.
    await host.control({ op: "download", id: V3, finish: true });
    await waitFor(() => host.readSettings()?.model === V3, { what: "the settings to name Parakeet v3" });
    await modelRow.getByText(/^Parakeet v3 .* · English$/).waitFor();
    // The settings and the status reach the page as separate events: the row settles once both have.
    await waitFor(async () => (await modelRow.getByText("not available").count()) === 0, {
      what: "Home to stop saying the old model is not available",
    });
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
});

test("onboarding's model step: a Download is the primary button until a download starts, then Continue is", async () => {
  const cases = [
    // The stored model, and the model whose Download is primary.
    [V3, V3],
    [EN, V3],
    [WHISPER, WHISPER],
  ];
  for (const [model, first] of cases) {
    const host = await startHost({ settings: { ...SETTINGS, model, onboarding_complete: false }, installed: [] });
    try {
      const page = await openPage(host);
      await onboardingModels(page);
      const primaries = async () => (await page.locator(".onb-card .button.primary:visible").allInnerTexts()).map((t) => t.trim());
      await waitFor(async () => (await primaries()).join() === "Download", { what: `${model}: Download primary` });
      assert.equal(await card(page, first).locator(".button.primary").count(), 1, model);
      await card(page, first).getByRole("button", { name: "Download" }).click();
      await card(page, first).getByRole("button", { name: "Cancel" }).waitFor();
      await waitFor(async () => (await primaries()).join() === "Continue", { what: `${model}: Continue primary` });
      if (model === V3) {
        await page.mouse.move(0, 0);
        await shoot(page, "models-onboarding-downloading");
      }
    } finally {
      await host.close();
    }
  }
});

test("Delete's question warns when the model in use goes", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: V3 }, installed: [V3, WHISPER] });
  const cases = [
    [V3, "Delete Parakeet v3? You can download it again later. Dictation stops until you download it again or use another model."],
    [WHISPER, "Delete Whisper large-v3-turbo? You can download it again later."],
  ];
  try {
    const page = await openPage(host, { width: 820, height: 560 });
    await show(page, "Speech model");
    for (const [id, question] of cases) {
      await card(page, id).getByRole("button", { name: "Delete" }).click();
      const prompt = card(page, id).locator(".confirm-prompt");
      await prompt.waitFor();
      assert.equal((await prompt.innerText()).replace(/\s+/g, " ").trim(), question, id);
      assert.equal(await card(page, id).getByRole("group", { name: question }).count(), 1, `${id}: the question names the group`);
      assert.deepEqual(await fits(page), [], id);
      if (id === V3) await shoot(page, "models-delete-in-use");
      await card(page, id).getByRole("button", { name: "Cancel" }).click();
      await prompt.waitFor({ state: "detached" });
    }
    assert.equal(sent(host, "delete_model").length, 0);
  } finally {
    await host.close();
  }
});

// --- look: screenshots, fit and accessibility ------------------------------------------

const PANES = ["Speech model", "Cleanup", "Dictionary", "Corrections", "Snippets"];

test("screenshots of every pane in both palettes at 100 % and 150 %", async () => {
  const host = await startHost({ settings: { ...SETTINGS, model: WHISPER, language: "de" }, installed: [V3] });
  try {
    // One download running for every page opened below.
    const starter = await openPage(host);
    await show(starter, "Speech model");
    await card(starter, WHISPER).getByRole("button", { name: "Download" }).click();
    await host.control({ op: "download", id: WHISPER, done: 349_675_230, total: 874_188_075 });
    await starter.close();

    const lists = {
      "dictionary.json": DICTIONARY,
      "corrections.json": CORRECTIONS,
      "snippets.json": SNIPPETS,
    };
    for (const scheme of ["light", "dark"]) {
      for (const scale of [1, 1.5]) {
        const page = await openPage(host, { scheme, scale });
        await show(page, "Speech model");
        await card(page, WHISPER).getByRole("progressbar").waitFor();
        await card(page, EN).getByText("Not available").waitFor();
        await page.getByRole("combobox", { name: "Dictation language" }).waitFor();
        await shoot(page, "models-model");

        await show(page, "Cleanup");
        await shoot(page, "models-cleanup");
        const modes = page.getByRole("radiogroup", { name: "Cleanup" });
        await modes.getByRole("radio", { name: "Exact" }).click();
        await page.getByText("Off in Exact mode").waitFor();
        await shoot(page, "models-cleanup-exact");
        await modes.getByRole("radio", { name: "Basic" }).click();
        await fileHolds(host, "settings.json", "basic", (s) => s.cleanup_mode);

        for (const [pane, file] of [
          ["Dictionary", "dictionary.json"],
          ["Corrections", "corrections.json"],
          ["Snippets", "snippets.json"],
        ]) {
          fs.writeFileSync(path.join(host.dataDir, file), "[]");
          await show(page, pane);
          await page.locator(".list-empty").waitFor();
          await shoot(page, `models-${pane.toLowerCase()}-empty`);
          fs.writeFileSync(path.join(host.dataDir, file), JSON.stringify(lists[file]));
          await show(page, "Cleanup");
          await show(page, pane);
          await page.locator(".list-row").first().waitFor();
          await shoot(page, `models-${pane.toLowerCase()}`);
        }
        await page.close();
      }
    }
  } finally {
    await host.close();
  }
});

test("every pane fits 980×680 and 820×560 and has no serious accessibility faults", async () => {
  const host = await startHost({
    settings: { ...SETTINGS, model: WHISPER },
    dictionary: DICTIONARY,
    corrections: CORRECTIONS,
    snippets: SNIPPETS,
    installed: [V3],
    partial: { [WHISPER]: 220_000_000 },
  });
  try {
    for (const [width, height] of [
      [980, 680],
      [820, 560],
    ]) {
      for (const scheme of ["light", "dark"]) {
        const page = await openPage(host, { width, height, scheme });
        for (const pane of PANES) {
          await show(page, pane);
          if (pane === "Speech model") await card(page, WHISPER).getByRole("button", { name: /^Resume/ }).waitFor();
          else await page.locator(".list-row, .row").first().waitFor();
          assert.deepEqual(await fits(page), [], `${pane} at ${width}×${height}`);
          assert.deepEqual(await axe(page), [], `${pane} in ${scheme}: accessibility`);
          if (pane === "Dictionary") {
            // The long term is read whole on screen: none of it cut or outside its row.
            const term = page.locator(".list-row .term", { hasText: LONG_TERM });
            const shown = await term.evaluate((el) => {
              const row = el.closest(".list-row").getBoundingClientRect();
              const text = document.createRange();
              text.selectNodeContents(el);
              const r = text.getBoundingClientRect();
              return {
                text: el.innerText,
                cut: el.scrollWidth > el.clientWidth || getComputedStyle(el).textOverflow === "ellipsis",
                inRow: r.left >= row.left && r.right <= row.right,
              };
            });
            assert.deepEqual(shown, { text: LONG_TERM, cut: false, inRow: true }, `the long term at ${width}×${height}`);
          }
        }
        // The delete question is the widest thing a card shows.
        await show(page, "Speech model");
        await card(page, V3).getByRole("button", { name: "Delete" }).click();
        await card(page, V3).getByRole("button", { name: "Confirm" }).waitFor();
        assert.deepEqual(await fits(page), [], `delete question at ${width}×${height}`);
        // Text buttons keep their contrast under the pointer.
        for (const [where, name] of [
          [card(page, V3), "Cancel"],
          [card(page, V3), "Confirm"],
          [card(page, WHISPER), "Discard"],
        ]) {
          await where.getByRole("button", { name, exact: true }).hover();
          assert.deepEqual(await axe(page), [], `${name} hovered in ${scheme}: accessibility`);
        }
        await page.mouse.move(0, 0);
        await page.close();
      }
    }
  } finally {
    await host.close();
  }
});
