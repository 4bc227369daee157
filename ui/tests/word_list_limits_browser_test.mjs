// The word-list panes at their length limit in Chromium, against the test host's
// real command bodies and list files: a full list takes no new row and says why,
// and a list edited by hand past the limit still saves every change that does
// not grow it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { closeBrowser, launchBrowser, openPage, pageErrors, startHost, waitFor } from "./harness.mjs";

const SETTINGS = { onboarding_complete: true };
const LONGEST = 10000;
const FULL_DICTIONARY = "The dictionary is full: it holds at most 10,000 terms. Remove one to add another.";
const FULL_CORRECTIONS =
  "The corrections list is full: it holds at most 10,000 corrections. Remove one to add another.";

const terms = (n) => Array.from({ length: n }, (_, i) => ({ id: `t${i}`, term: `Term ${i}`, isEnabled: true }));
const corrections = (n) =>
  Array.from({ length: n }, (_, i) => ({ id: `c${i}`, heard: `heard ${i}`, written: `W${i}` }));

function sent(host, cmd) {
  return host.commands("main").filter((c) => c.cmd === cmd);
}

async function show(page, label) {
  await page.locator("nav").getByRole("button", { name: new RegExp(`^${label}`) }).click();
  await page.getByRole("heading", { level: 1, name: label }).waitFor();
}

async function rowsShown(page, n) {
  await waitFor(async () => (await page.locator(".list-row").count()) === n, {
    timeout: 20000,
    what: `${n} rows`,
  });
}

// A save of 10,000 rows takes a while in the sanitized host.
async function fileHolds(host, name, check, what) {
  await waitFor(() => check(host.readJson(name)), { timeout: 60000, what });
}

async function fileLength(host, name, n) {
  await fileHolds(host, name, (list) => list?.length === n, `${name} to hold ${n} rows`);
}

before(async () => {
  await launchBrowser();
});
after(async () => {
  await closeBrowser();
});

test("Word lists: a full list refuses a new row in words and shows none", async () => {
  const host = await startHost({ settings: SETTINGS, dictionary: terms(LONGEST), corrections: corrections(LONGEST) });
  try {
    const page = await openPage(host);
    await show(page, "Dictionary");
    await rowsShown(page, LONGEST);
    const box = page.getByRole("textbox", { name: "Add a term" });
    await box.fill("Kubernetes");
    await box.press("Enter");
    await page.getByRole("alert").getByText(FULL_DICTIONARY, { exact: true }).waitFor();
    await rowsShown(page, LONGEST);
    assert.equal(await page.getByText("Kubernetes", { exact: true }).count(), 0);
    // The typed term stays for after a removal.
    assert.equal(await box.inputValue(), "Kubernetes");
    assert.equal(sent(host, "save_dictionary").length, 0);

    // One removed, the term goes in and the message goes away.
    await page.getByRole("button", { name: "Remove Term 0", exact: true }).click();
    await fileLength(host, "dictionary.json", LONGEST - 1);
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await fileLength(host, "dictionary.json", LONGEST);
    assert.equal(host.readJson("dictionary.json").at(-1).term, "Kubernetes");
    await waitFor(async () => (await page.getByRole("alert").count()) === 0, { what: "the message to go" });

    await show(page, "Corrections");
    await rowsShown(page, LONGEST);
    await page.locator(".list-add").getByRole("textbox", { name: "Heard" }).fill("pie torch");
    await page.locator(".list-add").getByRole("textbox", { name: "Written" }).fill("PyTorch");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.getByRole("alert").getByText(FULL_CORRECTIONS, { exact: true }).waitFor();
    await rowsShown(page, LONGEST);
    assert.equal(sent(host, "save_corrections").length, 0);
    assert.equal(host.readJson("corrections.json").length, LONGEST);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
});

test("Dictionary: a file edited by hand past the limit still saves changes that do not grow it", async () => {
  const host = await startHost({ settings: SETTINGS, dictionary: terms(LONGEST + 5) });
  try {
    const page = await openPage(host);
    await show(page, "Dictionary");
    await rowsShown(page, LONGEST + 5);

    await page.getByRole("switch", { name: "Use Term 3", exact: true }).click();
    await fileHolds(host, "dictionary.json", (list) => list?.[3]?.isEnabled === false, "Term 3 switched off");
    assert.equal(host.readJson("dictionary.json").length, LONGEST + 5);
    await page.getByRole("button", { name: "Remove Term 0", exact: true }).click();
    await fileLength(host, "dictionary.json", LONGEST + 4);
    assert.equal(await page.getByRole("alert").count(), 0);

    // Still past the limit: a new term is refused, and nothing is lost.
    const box = page.getByRole("textbox", { name: "Add a term" });
    await box.fill("Helm");
    await box.press("Enter");
    await page.getByRole("alert").getByText(FULL_DICTIONARY, { exact: true }).waitFor();
    await rowsShown(page, LONGEST + 4);
    assert.equal(host.readJson("dictionary.json").length, LONGEST + 4);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
});
