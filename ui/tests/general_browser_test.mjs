// The General pane in Chromium against the page test host: the shortcut recorder
// racing the scripted native recorder, typing a shortcut, the mode, the microphone
// row and its meter, the sounds rows and launch at login, with the real command bodies.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { axe, closeBrowser, closePage, fits, launchBrowser, openPage, shoot, startHost, waitFor } from "./harness.mjs";

const MICS = [
  { id: "mic-usb", name: "USB Microphone (Yeti)", is_default: true },
  { id: "mic-array", name: "Microphone Array (Realtek Audio)", is_default: false },
];

before(async () => {
  await launchBrowser();
});

after(async () => {
  await closeBrowser();
});

let host;

// A fresh host with these settings and the main page showing the General pane.
async function openGeneral(options = {}, settings = {}) {
  await useHost(settings);
  return showGeneral(options);
}

async function useHost(settings = {}) {
  host = await startHost({
    settings: {
      shortcut: "Ctrl+Win",
      shortcut_mode: "hold",
      microphone: null,
      sound_set: "soft",
      sound_volume: 0.5,
      launch_at_login: true,
      onboarding_complete: true,
      ...settings,
    },
  });
  await host.control({ op: "microphones", list: MICS });
}

async function showGeneral(options) {
  const page = await openPage(host, { page: "main", ...options });
  await page.getByRole("button", { name: "General" }).click();
  await page.getByRole("heading", { name: "General" }).waitFor();
  await host.clearCommands();
  return page;
}

async function done(page) {
  await closePage(page);
  await host.close();
}

function storedSettings() {
  return host.readSettings();
}

async function eventually(read, expected, what) {
  let last;
  for (let i = 0; i < 100; i++) {
    last = await read();
    if (typeof expected === "function" ? expected(last) : last === expected) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what}: last seen ${JSON.stringify(last)}`);
}

async function commandsOf(cmd) {
  return host.commands(cmd);
}

const shortcutDesc = (page) => page.locator(".shortcut-desc");

// What has the keyboard focus: a control by its role and name, the recording
// prompt, or "the body".
function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "the body";
    if (el.classList.contains("shortcut-desc")) return "the prompt";
    const role = el.getAttribute("role") ?? (el.tagName === "INPUT" ? "textbox" : el.tagName.toLowerCase());
    return `${role} ${el.getAttribute("aria-label") ?? el.textContent.trim()}`;
  });
}

test("recorder by keyboard: the focus waits on the prompt, not on a button, and comes back to Record", async () => {
  // Every key, Enter and Space too, is part of the recording (the native hook
  // swallows them), so a focused button could not be pressed.
  const endings = [
    ["Escape", async (page) => page.keyboard.press("Escape"), "Kept the current shortcut."],
    [
      "the page's chord",
      async (page) => {
        await page.keyboard.down("ControlLeft");
        await page.keyboard.press("KeyJ");
        await page.keyboard.up("ControlLeft");
      },
      "Shortcut set to Ctrl+J.",
    ],
    ["the native chord", async () => host.control({ op: "recorder", outcome: "Ctrl+Alt+K" }), "Shortcut set to Ctrl+Alt+K."],
    ["the native time-out", async () => host.control({ op: "recorder", outcome: { error: "timeout" } }), "Nothing pressed — kept the current shortcut."],
  ];
  const page = await openGeneral();
  for (const [how, end, message] of endings) {
    await page.getByRole("button", { name: "Record" }).focus();
    await page.keyboard.press("Enter");
    await host.control({ op: "recorder", live: true });
    await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
    assert.equal(await focused(page), "the prompt", `${how}: while recording`);
    await end(page);
    await shortcutDesc(page).getByText(message).waitFor();
    await eventually(() => focused(page), "button Record", `${how}: the focus back on Record`);
  }
  // A mouse user's Cancel gives the focus back too.
  await page.getByRole("button", { name: "Record" }).click();
  await page.getByRole("button", { name: "Cancel" }).click();
  await shortcutDesc(page).getByText("Kept the current shortcut.").waitFor();
  await eventually(() => focused(page), "button Record", "Cancel: the focus back on Record");
  // The focus the user put elsewhere meanwhile stays there.
  await page.getByRole("button", { name: "Record" }).click();
  await host.control({ op: "recorder", live: true });
  await page.getByRole("radio", { name: "Hold" }).focus();
  await host.control({ op: "recorder", outcome: { error: "cancelled" } });
  await shortcutDesc(page).getByText("Kept the current shortcut.").waitFor();
  assert.equal(await focused(page), "radio Hold");
  await done(page);
});

test("recorder: the live event shows the prompt at once, page keys give live texts, the page's chord wins", async () => {
  const page = await openGeneral();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.getByRole("button", { name: "Record" }).click();
  await eventually(async () => (await commandsOf("record_shortcut")).length, 1, "record_shortcut sent");
  assert.equal(await page.getByText("Press the keys you want now… (Esc cancels)").count(), 0, "no prompt before the timer or the live event");

  await host.control({ op: "recorder", live: true });
  await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
  await assert.doesNotReject(page.getByRole("button", { name: "Cancel" }).waitFor());
  assert.equal(await focused(page), "the prompt");

  await host.control({ op: "recorder", progress: "Shift" });
  await eventually(() => shortcutDesc(page).locator(".key").allTextContents(), (t) => t.join() === "Shift", "native progress shown");

  await page.keyboard.down("ControlLeft");
  await eventually(() => shortcutDesc(page).innerText(), (t) => t.includes("Left Ctrl") && t.includes("— release to set"), "LeftCtrl live");
  await page.keyboard.down("MetaLeft");
  await eventually(() => shortcutDesc(page).innerText(), (t) => /Ctrl\s*⊞ Win/.test(t) && t.includes("— release to set"), "Ctrl+Win live");
  await page.keyboard.up("MetaLeft");
  assert.equal((await commandsOf("finish_record_shortcut_from_page")).length, 0, "nothing decided while a modifier is held");
  await page.keyboard.up("ControlLeft");

  const finishes = await eventually(() => commandsOf("finish_record_shortcut_from_page"), (l) => l.length === 1, "outcome sent");
  assert.deepEqual(finishes[0].args, { outcome: { kind: "chord", chord: "Ctrl+Win" } });
  await page.getByText("Shortcut set to Ctrl+Win.").waitFor();
  await page.clock.runFor(1000);
  await done(page);
});

test("recorder: the page's right Ctrl is saved to the settings file", async () => {
  const page = await openGeneral();
  await page.getByRole("button", { name: "Record" }).click();
  await host.control({ op: "recorder", live: true });
  await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
  await page.keyboard.down("ControlRight");
  await eventually(() => shortcutDesc(page).innerText(), (t) => t.includes("Right Ctrl"), "RightCtrl live");
  await page.keyboard.up("ControlRight");
  await page.getByText("Shortcut set to Right Ctrl.").waitFor();
  await eventually(() => storedSettings().shortcut, "RightCtrl", "settings file holds the new shortcut");
  const [finish] = await commandsOf("finish_record_shortcut_from_page");
  assert.deepEqual(finish.args.outcome, { kind: "chord", chord: "RightCtrl" });
  assert.deepEqual(await page.locator(".shortcut-control .key").allTextContents(), ["Right Ctrl"]);
  await done(page);
});

test("recorder: Ctrl+A is sent at the key down of A, and typing into the page is suppressed", async () => {
  const page = await openGeneral();
  await page.getByRole("button", { name: "Record" }).click();
  await host.control({ op: "recorder", live: true });
  await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
  const defaults = await page.evaluate(() => {
    window.__qvSeen = [];
    const note = (e) => window.__qvSeen.push(`${e.type}:${e.code}:${e.defaultPrevented}`);
    document.addEventListener("keydown", note);
    document.addEventListener("keyup", note);
    return true;
  });
  assert.ok(defaults);
  await page.keyboard.down("ControlLeft");
  await page.keyboard.down("KeyA");
  const finishes = await eventually(() => commandsOf("finish_record_shortcut_from_page"), (l) => l.length === 1, "sent at key down");
  assert.deepEqual(finishes[0].args.outcome, { kind: "chord", chord: "Ctrl+A" });
  await page.keyboard.up("KeyA");
  await page.keyboard.up("ControlLeft");
  await page.getByText("Shortcut set to Ctrl+A.").waitFor();
  assert.deepEqual(await page.evaluate(() => window.__qvSeen), [], "the page's own handlers saw none of the chord's events");
  assert.equal((await commandsOf("finish_record_shortcut_from_page")).length, 1);
  await done(page);
});

test("recorder: losing the window's focus cancels and keeps the shortcut", async () => {
  const page = await openGeneral({}, { shortcut: "Ctrl+Alt+D" });
  await page.getByRole("button", { name: "Record" }).click();
  await host.control({ op: "recorder", live: true });
  await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await page.getByText("Kept the current shortcut.").waitFor();
  assert.equal((await commandsOf("cancel_record_shortcut")).length, 1);
  assert.equal(storedSettings().shortcut, "Ctrl+Alt+D");
  assert.equal(await page.getByRole("button", { name: "Record" }).count(), 1, "the row left the recording state");

  // Leaving the pane while recording cancels too.
  await page.getByRole("button", { name: "Record" }).click();
  await eventually(async () => (await commandsOf("record_shortcut")).length, 2, "second recording asked for");
  await page.getByRole("button", { name: "Home" }).click();
  await eventually(async () => (await commandsOf("cancel_record_shortcut")).length, 2, "cancelled on leaving the pane");
  await eventually(async () => (await host.control({ op: "recorder" })).pending, false, "the recording ended");
  await done(page);
});

test("recorder: Escape sends the cancelled outcome even with other keys held", async () => {
  const page = await openGeneral();
  await page.getByRole("button", { name: "Record" }).click();
  await host.control({ op: "recorder", live: true });
  await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
  await page.keyboard.down("ShiftLeft");
  await page.keyboard.down("Escape");
  const finishes = await eventually(() => commandsOf("finish_record_shortcut_from_page"), (l) => l.length === 1, "cancel sent");
  assert.deepEqual(finishes[0].args.outcome, { kind: "cancelled" });
  await page.keyboard.up("Escape");
  await page.keyboard.up("ShiftLeft");
  await page.getByText("Kept the current shortcut.").waitFor();
  await done(page);
});

test("recorder: keys before the prompt are not followed; the prompt comes after 300 ms without the live event", async () => {
  const page = await openGeneral();
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  await page.getByRole("button", { name: "Record" }).click();
  await eventually(async () => (await commandsOf("record_shortcut")).length, 1, "record_shortcut sent");
  await page.keyboard.down("ControlRight");
  await page.clock.runFor(290);
  assert.equal(await page.getByText("Press the keys you want now… (Esc cancels)").count(), 0, "no prompt at 290 ms");
  await page.clock.runFor(20);
  await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
  await page.keyboard.up("ControlRight");
  await page.keyboard.down("ShiftRight");
  await eventually(() => shortcutDesc(page).innerText(), (t) => t.includes("Right Shift"), "a key after the prompt is followed");
  assert.equal((await commandsOf("finish_record_shortcut_from_page")).length, 0, "the early Ctrl's release decided nothing");
  await page.keyboard.up("ShiftRight");
  const finishes = await eventually(() => commandsOf("finish_record_shortcut_from_page"), (l) => l.length === 1, "outcome sent");
  assert.deepEqual(finishes[0].args.outcome, { kind: "chord", chord: "RightShift" });
  await page.getByText("Shortcut set to Right Shift.").waitFor();
  await done(page);
});

test("recorder: the native recorder's chord wins when the page sends nothing", async () => {
  const page = await openGeneral();
  await page.getByRole("button", { name: "Record" }).click();
  await host.control({ op: "recorder", live: true });
  await host.control({ op: "recorder", outcome: "ctrl+shift+k" });
  await page.getByText("Shortcut set to Ctrl+Shift+K.").waitFor();
  await eventually(() => storedSettings().shortcut, "Ctrl+Shift+K", "stored");
  assert.equal((await commandsOf("finish_record_shortcut_from_page")).length, 0);

  const replies = [
    [{ error: "timeout" }, "Nothing pressed — kept the current shortcut.", null],
    [{ error: "not_supported" }, "Recording a shortcut needs Windows. Type one instead, like Ctrl+Space.", "msg-error"],
    ["Ctrl+Alt+Q", "Shortcut set to Ctrl+Alt+Q.", "msg-ok"],
  ];
  for (const [outcome, text, tone] of replies) {
    await page.getByRole("button", { name: "Record" }).click();
    await host.control({ op: "recorder", outcome });
    const message = page.locator(".shortcut-desc").getByText(text, { exact: true });
    await message.waitFor();
    assert.equal(await message.getAttribute("class"), tone, text);
  }

  await host.control({ op: "fail", cmd: "record_shortcut", error: "the recorder broke" });
  await page.getByRole("button", { name: "Record" }).click();
  await page.locator(".shortcut-desc .msg-error").getByText("the recorder broke").waitFor();
  assert.equal(await page.getByRole("button", { name: "Record" }).count(), 1);
  await done(page);
});

test("typing a shortcut: valid, invalid with the error kept, Escape", async () => {
  const page = await openGeneral();
  await page.getByRole("button", { name: "Type" }).click();
  const box = page.getByRole("textbox", { name: "Shortcut" });
  assert.equal(await box.inputValue(), "Ctrl+Win");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Shortcut");

  await box.fill("Shift+a");
  await box.press("Enter");
  await page.locator(".shortcut-desc .msg-error").getByText("That shortcut won't work: Shift+a:", { exact: false }).waitFor();
  assert.equal(await box.isVisible(), true, "the text box stays after a refusal");
  assert.equal(storedSettings().shortcut, "Ctrl+Win");

  await box.fill("ctrl + alt + d");
  await page.getByRole("button", { name: "Save" }).click();
  await box.waitFor({ state: "detached" });
  await eventually(() => storedSettings().shortcut, "Ctrl+Alt+D", "typed shortcut stored in canonical form");
  assert.deepEqual(await page.locator(".shortcut-control .key").allTextContents(), ["Ctrl", "Alt", "D"]);
  assert.equal(await page.locator(".shortcut-desc .msg-error").count(), 0, "the error is cleared");

  await page.getByRole("button", { name: "Type" }).click();
  await box.fill("Ctrl+Q");
  await box.press("Escape");
  await box.waitFor({ state: "detached" });
  assert.equal(storedSettings().shortcut, "Ctrl+Alt+D", "Escape saves nothing");
  assert.equal((await commandsOf("validate_shortcut")).length, 2);
  await done(page);
});

test("typing a shortcut: Cancel for the mouse, and the focus back on Type however the box closes", async () => {
  const closings = [
    ["Escape", async (page) => page.keyboard.press("Escape"), "Ctrl+Win"],
    ["Escape from Save", async (page) => {
      await page.keyboard.press("Tab");
      await page.keyboard.press("Escape");
    }, "Ctrl+Win"],
    ["Cancel", async (page) => page.getByRole("button", { name: "Cancel" }).click(), "Ctrl+Win"],
    ["Enter", async (page) => page.keyboard.press("Enter"), "Ctrl+Shift+U"],
  ];
  const page = await openGeneral();
  for (const [how, close, stored] of closings) {
    await page.getByRole("button", { name: "Type" }).focus();
    await page.keyboard.press("Enter");
    const box = page.getByRole("textbox", { name: "Shortcut" });
    assert.equal(await focused(page), "textbox Shortcut", `${how}: the box has the focus`);
    await box.fill("ctrl+shift+u");
    await close(page);
    await box.waitFor({ state: "detached" });
    await eventually(() => storedSettings().shortcut, stored, `${how}: the stored shortcut`);
    await eventually(() => focused(page), "button Type", `${how}: the focus back on Type`);
  }
  assert.equal((await commandsOf("validate_shortcut")).length, 1, "only Enter saved");
  await done(page);
});

test("a new shortcut is confirmed in the key caps' words, and an older message goes when Type opens", async () => {
  const cases = [
    // How it is set, what is given, what the row then says.
    ["typed", "rightctrl", "Shortcut set to Right Ctrl."],
    ["typed", "ctrl + alt + d", "Shortcut set to Ctrl+Alt+D."],
    ["typed", "LeftShift+F13", "Shortcut set to Left Shift+F13."],
    ["recorded", "RightAlt", "Shortcut set to Right Alt."],
    ["recorded", "Ctrl+Win", "Shortcut set to Ctrl+Win."],
  ];
  const page = await openGeneral();
  const desc = shortcutDesc(page);
  for (const [how, given, said] of cases) {
    // An older message beside the shortcut.
    await page.getByRole("button", { name: "Record" }).click();
    await host.control({ op: "recorder", outcome: { error: "cancelled" } });
    await desc.getByText("Kept the current shortcut.").waitFor();
    if (how === "typed") {
      await page.getByRole("button", { name: "Type" }).click();
      const box = page.getByRole("textbox", { name: "Shortcut" });
      assert.equal(await desc.getByText("Kept the current shortcut.").count(), 0, `${given}: the older message gone`);
      await box.fill(given);
      await box.press("Enter");
      await box.waitFor({ state: "detached" });
    } else {
      await page.getByRole("button", { name: "Record" }).click();
      await host.control({ op: "recorder", outcome: given });
    }
    await desc.getByText(said, { exact: true }).waitFor();
    assert.equal(await desc.locator(".msg-ok").innerText(), said, given);
  }
  await done(page);
});

// The ring a focused element shows: its outline, its box shadow, its corners, and
// how far the ring keeps from its own content and from the row's label.
function ring(page, selector, content) {
  return page.evaluate(
    ([selector, content]) => {
      const el = document.querySelector(selector);
      const style = getComputedStyle(el);
      const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1;
      const width = outline ? parseFloat(style.outlineWidth) : 0;
      const offset = outline ? parseFloat(style.outlineOffset) : 0;
      const box = el.getBoundingClientRect();
      const inner = { top: box.top - offset, bottom: box.bottom + offset, left: box.left - offset, right: box.right + offset };
      const outer = { top: inner.top - width, bottom: inner.bottom + width, left: inner.left - width, right: inner.right + width };
      const inside = content ? el.querySelector(content).getBoundingClientRect() : null;
      const label = el.closest(".row")?.querySelector(".row-label")?.getBoundingClientRect();
      return {
        focused: document.activeElement === el,
        outline,
        shadow: style.boxShadow !== "none",
        radius: parseFloat(style.borderTopLeftRadius),
        room: inside
          ? Math.min(inside.top - inner.top, inner.bottom - inside.bottom, inside.left - inner.left, inner.right - inside.right)
          : null,
        clearOfLabel: label ? outer.top >= label.bottom : null,
      };
    },
    [selector, content],
  );
}

test("a focused control shows one rounded ring with room around what it holds", async () => {
  const cases = [
    // What gets the focus by keyboard, the element, what the ring must keep clear of.
    [
      "the Type box",
      async (page) => {
        await page.getByRole("button", { name: "Type" }).focus();
        await page.keyboard.press("Enter");
      },
      ".shortcut-input",
      null,
    ],
    [
      "the recording prompt",
      async (page) => {
        await page.getByRole("button", { name: "Record" }).focus();
        await page.keyboard.press("Enter");
        await host.control({ op: "recorder", live: true });
        await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
      },
      ".shortcut-desc",
      ".recording-prompt",
    ],
  ];
  const page = await openGeneral();
  for (const [name, arrange, selector, content] of cases) {
    await arrange(page);
    const seen = await ring(page, selector, content);
    assert.ok(seen.focused, `${name}: focused`);
    assert.ok(seen.outline !== seen.shadow, `${name}: one ring (outline ${seen.outline}, shadow ${seen.shadow})`);
    assert.ok(seen.radius >= 4, `${name}: rounded (${seen.radius} px)`);
    if (content) {
      assert.ok(seen.room >= 3, `${name}: ${seen.room} px between the ring and what it holds`);
      assert.ok(seen.clearOfLabel, `${name}: the ring keeps off the label`);
    }
    await shoot(page, `general-focus-${name.replace(/^the /, "").replace(/ /g, "-")}`);
    await page.keyboard.press("Escape");
    await eventually(() => focused(page), (f) => f.startsWith("button"), `${name}: closed`);
  }
  await done(page);
});

test("mode: the radio group moves with the arrow keys, Home and End, and only the chosen one is a tab stop", async () => {
  const page = await openGeneral();
  const steps = [
    ["ArrowRight", "toggle"],
    ["ArrowRight", "hold"],
    ["ArrowLeft", "toggle"],
    ["ArrowDown", "hold"],
    ["ArrowUp", "toggle"],
    ["Home", "hold"],
    ["End", "toggle"],
  ];
  const name = { hold: "Hold", toggle: "Toggle" };
  const tabStops = () => page.getByRole("radiogroup", { name: "Mode" }).getByRole("radio").evaluateAll((radios) =>
    radios.map((r) => `${r.textContent}:${r.tabIndex}`).join(" "),
  );
  assert.equal(await tabStops(), "Hold:0 Toggle:-1");
  await page.getByRole("button", { name: "Type" }).focus();
  await page.keyboard.press("Tab");
  assert.equal(await focused(page), "radio Hold", "Tab enters the group at the chosen option");
  for (const [key, mode] of steps) {
    await page.keyboard.press(key);
    assert.equal(await focused(page), `radio ${name[mode]}`, `${key}: the focus`);
    await eventually(() => storedSettings().shortcut_mode, mode, `${key}: saved`);
    assert.equal(await page.getByRole("radio", { name: name[mode] }).getAttribute("aria-checked"), "true");
  }
  assert.equal(await tabStops(), "Hold:-1 Toggle:0");
  await page.getByText("Press the shortcut to start, and again to finish.").waitFor();
  await done(page);
});

test("mode: Toggle is saved and its description shown", async () => {
  const page = await openGeneral();
  await page.getByText("Hold the shortcut while you speak; let go to finish.", { exact: false }).waitFor();
  await page.getByRole("radio", { name: "Toggle" }).click();
  await page.getByText("Press the shortcut to start, and again to finish.").waitFor();
  await eventually(() => storedSettings().shortcut_mode, "toggle", "mode stored");
  assert.equal(await page.getByRole("radio", { name: "Toggle" }).getAttribute("aria-checked"), "true");
  await done(page);
});

test("microphone: options, a saved microphone that is gone, choosing, and the meter following mic-level", async () => {
  const page = await openGeneral({}, { microphone: "mic-gone" });
  const select = page.getByRole("combobox", { name: "Microphone" });
  await eventually(
    () => select.locator("option").allTextContents(),
    (t) => t.length === 4,
    "options listed",
  );
  assert.deepEqual(await select.locator("option").allTextContents(), [
    "Windows default (USB Microphone (Yeti))",
    "Saved microphone (not connected)",
    "USB Microphone (Yeti)",
    "Microphone Array (Realtek Audio)",
  ]);
  assert.equal(await select.inputValue(), "mic-gone");

  await select.selectOption("mic-array");
  await eventually(() => storedSettings().microphone, "mic-array", "microphone stored");
  assert.equal(await select.locator("option").count(), 3, "the saved-but-gone option went away");
  await select.selectOption("");
  await eventually(() => storedSettings().microphone, null, "default stored as null");

  const before = (await commandsOf("list_microphones")).length;
  await select.focus();
  await eventually(async () => (await commandsOf("list_microphones")).length, before + 1, "list fetched again on focus");

  await page.getByText("Used only while you dictate.").waitFor();
  await page.getByRole("button", { name: "Test", exact: true }).click();
  const tests = await eventually(() => commandsOf("mic_test"), (l) => l.length === 1, "test started");
  assert.deepEqual(tests[0].args, { on: true });
  await page.getByText("Say something…").waitFor();
  await host.control({ op: "emit", window: "main", event: "mic-level", payload: 0.1 });
  await eventually(() => page.locator(".mic-meter-fill").evaluate((e) => e.style.width), "10%", "meter at 10%");
  assert.equal(await page.getByText("Say something…").count(), 1, "0.1 is not loud enough");
  await host.control({ op: "emit", window: "main", event: "mic-level", payload: 0.6 });
  await page.getByText("It hears you.").waitFor();
  assert.equal(await page.locator(".mic-meter-fill").evaluate((e) => e.style.width), "60%");
  // The peak decays slowly, so a quiet moment keeps the good news.
  await host.control({ op: "emit", window: "main", event: "mic-level", payload: 0.02 });
  await eventually(() => page.locator(".mic-meter-fill").evaluate((e) => e.style.width), "2%", "meter at 2%");
  assert.equal(await page.getByText("It hears you.").count(), 1);
  await host.control({ op: "emit", window: "main", event: "mic-level", payload: 3 });
  await eventually(() => page.locator(".mic-meter-fill").evaluate((e) => e.style.width), "100%", "meter capped");

  await page.getByRole("button", { name: "Stop", exact: true }).click();
  const stops = await eventually(() => commandsOf("mic_test"), (l) => l.length === 2, "test stopped");
  assert.deepEqual(stops[1].args, { on: false });
  assert.equal(await page.locator(".mic-meter-fill").evaluate((e) => e.style.width), "0%");
  await page.getByText("Used only while you dictate.").waitFor();

  await page.getByRole("button", { name: "Test", exact: true }).click();
  await host.control({ op: "emit", window: "main", event: "mic-test-error", payload: "No microphone found" });
  await page.locator(".msg-error").getByText("No microphone found").waitFor();
  await page.getByRole("button", { name: "Test", exact: true }).waitFor();

  // A test still running when the pane goes away is stopped.
  await page.getByRole("button", { name: "Test", exact: true }).click();
  await eventually(async () => (await host.control({ op: "recorded" })).mic_test, true, "test running");
  await page.getByRole("button", { name: "Home" }).click();
  await eventually(async () => (await host.control({ op: "recorded" })).mic_test, false, "test stopped on leaving");
  await done(page);
});

test("sounds: set, preview with the right arguments, Thock's missing done, volume saving", async () => {
  const page = await openGeneral();
  const sets = page.getByRole("combobox", { name: "Sounds" });
  await eventually(() => sets.locator("option").count(), 6, "sound sets listed");
  await page.getByText("Warm, rounded blips").waitFor();

  await page.getByRole("button", { name: "Start sound" }).click();
  await page.getByRole("button", { name: "Done sound" }).click();
  const previews = await eventually(() => commandsOf("preview_sound"), (l) => l.length === 2, "previews sent");
  assert.deepEqual(previews.map((c) => c.args), [
    { set: "soft", cue: "start", volume: 0.5 },
    { set: "soft", cue: "done", volume: 0.5 },
  ]);

  await sets.selectOption("thock");
  await eventually(() => storedSettings().sound_set, "thock", "set stored");
  await page.getByText("Thock has no done sound: the key's upstroke already says finished.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Done sound" }).isDisabled(), true);

  await host.clearCommands();
  const slider = page.getByRole("slider", { name: "Volume" });
  await slider.focus();
  await page.keyboard.press("ArrowRight");
  await eventually(() => storedSettings().sound_volume, (v) => Math.abs(v - 0.55) < 1e-6, "key release saves");
  assert.equal((await commandsOf("preview_sound")).length, 0, "no sound for a key release");
  await page.getByText("55%").waitFor();

  const box = await slider.boundingBox();
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
  assert.equal((await commandsOf("save_settings")).length, 1, "dragging saves nothing");
  await page.mouse.up();
  const cue = await eventually(() => commandsOf("preview_sound"), (l) => l.length === 1, "start cue at release");
  assert.equal(cue[0].args.set, "thock");
  assert.equal(cue[0].args.cue, "start");
  await eventually(() => storedSettings().sound_volume, (v) => Math.abs(v - cue[0].args.volume) < 1e-6, "pointer release saves");
  assert.ok(cue[0].args.volume < 0.4);

  await sets.selectOption("none");
  await page.getByText("No sounds.").waitFor();
  assert.equal(await page.getByRole("slider", { name: "Volume" }).count(), 0);
  assert.equal(await page.getByRole("button", { name: "Start sound" }).count(), 0);
  await done(page);
});

test("sounds: the stored set shows while the list is on its way and after it failed", async () => {
  const cases = [
    ["held back", { op: "delay", cmd: "sound_sets", ms: 60000 }, () => true],
    ["failed", { op: "fail", cmd: "sound_sets", error: "no sounds here" }, () => host.replies("main").some((r) => r.err === "no sounds here")],
  ];
  for (const [how, control, answered] of cases) {
    await useHost({ sound_set: "wood" });
    await host.control(control);
    const page = await showGeneral();
    await waitFor(answered, { what: `sound_sets ${how}` });
    const sets = page.getByRole("combobox", { name: "Sounds" });
    assert.equal(await sets.inputValue(), "wood", how);
    assert.equal(await sets.evaluate((s) => s.selectedOptions[0]?.textContent), "Wood", how);
    assert.equal(await page.getByRole("slider", { name: "Volume" }).count(), 1, `${how}: the set's rows`);
    await done(page);
  }
});

test("launch at login: a refused change shows the returned warning", async () => {
  const page = await openGeneral();
  const toggle = page.getByRole("switch", { name: "Launch at login" });
  await page.getByText("Start Quelvorant in the tray when you sign in to Windows.").waitFor();
  await toggle.click();
  await eventually(() => storedSettings().launch_at_login, false, "switched off");
  await host.control({ op: "launch", refusal: "access denied" });
  await toggle.click();
  // The save's reply carries the refusal as its warning; the row shows it.
  await page.locator(".msg-error").getByText("access denied").waitFor();
  assert.equal(await toggle.getAttribute("aria-checked"), "false", "the stored value came back");
  assert.equal(storedSettings().launch_at_login, false);
  await host.control({ op: "launch", refusal: null });
  await toggle.click();
  await page.getByText("Start Quelvorant in the tray when you sign in to Windows.").waitFor();
  assert.equal(await toggle.getAttribute("aria-checked"), "true");
  await done(page);
});

const VIEWS = [
  ["normal", async () => {}],
  [
    "sounds",
    async (page) => {
      await page.getByRole("switch", { name: "Launch at login" }).scrollIntoViewIfNeeded();
    },
  ],
  [
    "recording",
    async (page) => {
      await page.getByRole("button", { name: "Record" }).click();
      await host.control({ op: "recorder", live: true });
      await page.getByText("Press the keys you want now… (Esc cancels)").waitFor();
      await page.keyboard.down("ControlLeft");
      await page.keyboard.down("MetaLeft");
      await page.getByText("— release to set").waitFor();
    },
    async (page) => {
      await page.keyboard.press("Escape");
      await page.getByText("Kept the current shortcut.").waitFor();
    },
  ],
  [
    "typing",
    async (page) => {
      await page.getByRole("button", { name: "Type" }).click();
      await page.getByRole("textbox", { name: "Shortcut" }).fill("Ctrl+Alt+");
      await page.getByRole("button", { name: "Save" }).click();
      await page.locator(".shortcut-desc .msg-error").waitFor();
    },
  ],
  [
    // A text button under the pointer keeps its contrast.
    "type-hover",
    async (page) => {
      await page.getByRole("button", { name: "Type" }).hover();
    },
  ],
  [
    "mic-test",
    async (page) => {
      await page.getByRole("button", { name: "Test", exact: true }).click();
      await host.control({ op: "emit", window: "main", event: "mic-level", payload: 0.42 });
      await page.getByText("It hears you.").waitFor();
    },
  ],
];

for (const scheme of ["light", "dark"]) {
  for (const scale of [1, 1.5]) {
    test(`looks: ${scheme} at ${scale * 100}%`, async () => {
      await useHost();
      for (const [name, arrange, finish] of VIEWS) {
        const page = await showGeneral({ scheme, scale });
        await arrange(page);
        await shoot(page, `general-${name}`);
        if (scale === 1) {
          assert.deepEqual(await axe(page), [], `${name}: no serious accessibility violations`);
        }
        await finish?.(page);
        await closePage(page);
      }
      await host.close();
    });
  }
}

test("fits at 980×680 and 820×560", async () => {
  for (const [width, height] of [
    [980, 680],
    [820, 560],
  ]) {
    await useHost();
    for (const [name, arrange, finish] of VIEWS) {
      const page = await showGeneral({ width, height });
      await arrange(page);
      assert.deepEqual(await fits(page), [], `${name} at ${width}×${height}`);
      await finish?.(page);
      await closePage(page);
    }
    await host.close();
  }
});
