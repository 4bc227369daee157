// Word-list rows in Chromium against the test host's real command bodies and list
// files. Every row action (remove, switch, edit, add beside it) changes exactly the
// record that row shows, on screen and in the file, whatever ids the file holds:
// repeated, empty, or differing only in case. And a list pane left while its save
// runs and opened again at once shows the list as changed, and its next change
// does not bring back what the first one removed or lose what it added. A save
// that fails after its pane was left is shown when the pane is opened again. A
// change kept for a reloaded page is sent again only while nothing newer was shown.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { closeBrowser, launchBrowser, openPage, pageErrors, shoot, startHost, waitFor } from "./harness.mjs";

const SETTINGS = { onboarding_complete: true };

// A record as the test follows it: `label` (the term, heard text or trigger), `second`
// (the written text or expansion), `on` (the switch) and `key`, its creation time,
// which the page never changes: it tells which stored record a row is.
const LISTS = [
  {
    pane: "Dictionary",
    file: "dictionary.json",
    fields: ["label", "on"],
    stored: (id, r) => ({ id, term: r.label, isEnabled: r.on, createdAt: r.key, updatedAt: r.key }),
    seen: (x) => ({ label: x.term, on: x.isEnabled, key: x.createdAt }),
    can: new Set(["remove", "switch", "add"]),
    async add(page, label) {
      const box = page.getByRole("textbox", { name: "Add a term" });
      await box.fill(label);
      await box.press("Enter");
    },
  },
  {
    pane: "Corrections",
    file: "corrections.json",
    fields: ["label", "second"],
    stored: (id, r) => ({ id, heard: r.label, written: r.second, createdAt: r.key, updatedAt: r.key }),
    seen: (x) => ({ label: x.heard, second: x.written, key: x.createdAt }),
    can: new Set(["remove", "edit", "add"]),
    async edit(row, text) {
      const box = row.getByRole("textbox", { name: "Written" });
      await box.fill(text);
      await box.press("Enter");
    },
    async add(page, label, second) {
      const adder = page.locator(".list-add");
      await adder.getByRole("textbox", { name: "Heard" }).fill(label);
      await adder.getByRole("textbox", { name: "Written" }).fill(second);
      await adder.getByRole("textbox", { name: "Written" }).press("Enter");
    },
  },
  {
    pane: "Snippets",
    file: "snippets.json",
    fields: ["label", "second", "on"],
    stored: (id, r) => ({
      id,
      trigger: r.label,
      expansion: r.second,
      isEnabled: r.on,
      createdAt: r.key,
      updatedAt: r.key,
    }),
    seen: (x) => ({ label: x.trigger, second: x.expansion, on: x.isEnabled, key: x.createdAt }),
    can: new Set(["remove", "switch", "edit", "add"]),
    async edit(row, text) {
      const box = row.getByRole("textbox", { name: "Expansion" });
      await box.fill(text);
      await box.blur();
    },
    async add(page, label, second) {
      await page.getByRole("textbox", { name: "Trigger phrase" }).fill(label);
      await page.getByRole("textbox", { name: "What it expands to" }).fill(second);
      await page.getByRole("button", { name: "Add", exact: true }).click();
    },
  },
];

const fresh = (label, key) => ({ label, second: `${label} text`, on: true, key });

// What the rows show, top to bottom, in the test's terms.
function shown(page) {
  return page.locator(".list-row").evaluateAll((rows) =>
    rows.map((row) => {
      const term = row.querySelector(".term");
      const boxes = row.querySelectorAll("input, textarea");
      const toggle = row.querySelector('[role="switch"]');
      return {
        label: term ? term.innerText : boxes[0].value,
        second: term ? undefined : boxes[1].value,
        on: toggle ? toggle.getAttribute("aria-checked") === "true" : undefined,
      };
    }),
  );
}

const project = (records, fields) => records.map((r) => Object.fromEntries(fields.map((f) => [f, r[f]])));

async function openPane(page, pane) {
  const id = pane.toLowerCase();
  await page.click(`.nav-item[data-pane="${id}"]`);
  await page.waitForSelector(`.content-column[data-pane="${id}"]`);
}

// The files, as [id, label] per record.
const CASES = [
  {
    name: "a repeated id around another id",
    file: [
      ["same", "Alpha"],
      ["other", "Gamma"],
      ["same", "Beta"],
    ],
    steps: [{ remove: 0 }, { switch: 1 }, { edit: 0, text: "GAMMA" }, { add: "Delta" }, { remove: 0 }],
  },
  {
    name: "a repeated id on two rows side by side",
    file: [
      ["a", "Alpha"],
      ["x", "Beta"],
      ["x", "Gamma"],
      ["b", "Delta"],
    ],
    steps: [{ remove: 0 }, { remove: 0 }, { switch: 0 }, { edit: 1, text: "DELTA" }, { add: "Epsilon" }],
  },
  {
    name: "empty ids",
    file: [
      ["", "Alpha"],
      ["", "Beta"],
      ["", "Gamma"],
    ],
    steps: [{ remove: 1 }, { edit: 1, text: "GAMMA" }, { switch: 0 }, { add: "Delta" }, { remove: 0 }],
  },
  {
    name: "ids that differ only in case",
    file: [
      ["Id", "Alpha"],
      ["id", "Beta"],
      ["ID", "Gamma"],
      ["id", "Delta"],
    ],
    steps: [{ remove: 0 }, { switch: 0 }, { edit: 2, text: "DELTA" }, { remove: 1 }, { add: "Epsilon" }],
  },
  {
    name: "a record pasted in twice",
    file: [
      ["same", "Alpha"],
      ["same", "Alpha"],
      ["other", "Beta"],
    ],
    steps: [{ remove: 1 }, { switch: 0 }, { edit: 0, text: "ALPHA" }, { remove: 0 }],
  },
];

before(() => launchBrowser());
after(() => closeBrowser());

for (const list of LISTS) {
  for (const c of CASES) {
    test(`${list.pane}, ${c.name}: each row action changes the record its row shows`, async () => {
      const records = c.file.map(([, label], i) => fresh(label, 100 + i));
      const host = await startHost({
        settings: SETTINGS,
        [list.file.replace(".json", "")]: records.map((r, i) => list.stored(c.file[i][0], r)),
      });
      try {
        const page = await openPage(host);
        await openPane(page, list.pane);
        await waitFor(async () => (await page.locator(".list-row").count()) === records.length, { what: "the rows" });
        assert.deepEqual(project(await shown(page), list.fields), project(records, list.fields));

        // An id that no earlier record holds stays as stored; each record keeps the id
        // the file first gives it.
        const kept = new Map();
        const taken = new Set();
        c.file.forEach(([id], i) => {
          if (!taken.has(id)) kept.set(100 + i, id);
          taken.add(id);
        });
        const model = records.map((r) => ({ ...r }));
        for (const [n, step] of c.steps.entries()) {
          const [kind] = Object.keys(step);
          if (!list.can.has(kind)) continue;
          const what = `${JSON.stringify(step)} (step ${n + 1})`;
          const row = page.locator(".list-row").nth(step[kind]);
          if (kind === "remove") {
            await row.locator(".remove").click();
            model.splice(step.remove, 1);
          } else if (kind === "switch") {
            await row.getByRole("switch").click();
            model[step.switch].on = !model[step.switch].on;
          } else if (kind === "edit") {
            await list.edit(row, step.text);
            model[step.edit].second = step.text;
          } else {
            await list.add(page, step.add, `${step.add} text`);
            model.push(fresh(step.add, null));
          }

          const want = project(model, list.fields);
          let file = null;
          await waitFor(
            () => {
              file = (host.readJson(list.file) ?? []).map(list.seen);
              return JSON.stringify(project(file, list.fields)) === JSON.stringify(want);
            },
            { what: `the file after ${what}` },
          ).catch(() =>
            assert.fail(`after ${what} the file holds ${JSON.stringify(project(file, list.fields))}, not ${JSON.stringify(want)}`),
          );
          assert.deepEqual(project(await shown(page), list.fields), want, `the screen after ${what}`);
          // The file's records are the ones the rows showed, each with its own id. A
          // new row's creation time is the program's: it is followed from then on.
          assert.deepEqual(
            file.map((r, i) => (model[i].key === null ? null : r.key)),
            model.map((r) => r.key),
            `which records the file holds after ${what}`,
          );
          model.forEach((r, i) => (r.key ??= file[i].key));
          const stored = host.readJson(list.file);
          assert.equal(new Set(stored.map((r) => r.id)).size, stored.length, `ids in the file after ${what}`);
          for (const r of stored) {
            if (kept.has(r.createdAt)) assert.equal(r.id, kept.get(r.createdAt), `the stored id of ${JSON.stringify(r)}`);
            kept.set(r.createdAt, r.id);
          }
        }
        await shoot(page, `word-list-rows-${list.pane.toLowerCase()}-${c.name.replace(/ /g, "-")}`);
        assert.deepEqual(pageErrors(page), []);
      } finally {
        await host.close();
      }
    });
  }
}

// The pane is left while its save still runs and opened again at once: what it shows
// then, and what its next change sends, holds the first change. The save outlasts
// the visit to Home either by the list's length (a save of 2,000 rows takes longer
// than two clicks) or by the host holding it until the pane is back.
const SAVE = { Dictionary: "save_dictionary", Corrections: "save_corrections", Snippets: "save_snippets" };
const REOPENED = [
  { save: "of 2,000 rows", rows: 2000, held: false, firsts: ["remove"] },
  { save: "held until the pane is back", rows: 20, held: true, firsts: ["remove", "add"] },
];
for (const list of LISTS) {
  for (const how of REOPENED) {
    for (const first of how.firsts) {
      test(`${list.pane}: left during a save ${how.save} that ${first}s a row, and opened again at once`, async () => {
        const records = Array.from({ length: how.rows }, (_, i) => fresh(`T${i}`, 100 + i));
        const host = await startHost({
          settings: SETTINGS,
          [list.file.replace(".json", "")]: records.map((r, i) => list.stored(`r${i}`, r)),
        });
        try {
          const page = await openPage(host);
          const rows = () => page.locator(".list-row").count();
          await openPane(page, list.pane);
          await waitFor(async () => (await rows()) === how.rows, { timeout: 30000, what: "the rows" });

          if (how.held) await host.control({ op: "hold", cmd: SAVE[list.pane] });
          if (first === "remove") await page.locator(".list-row").nth(1).locator(".remove").click();
          else await list.add(page, "Zebra", "Zebra text");
          const changed = first === "remove" ? how.rows - 1 : how.rows + 1;
          await waitFor(async () => (await rows()) === changed, { what: "the change shown" });
          await openPane(page, "Home");
          await openPane(page, list.pane);
          if (how.held) {
            // Whatever the pane loads meanwhile is on screen before the save runs.
            await waitFor(async () => (await rows()) > 0, { timeout: 2000 }).catch(() => {});
            assert.equal(await host.control({ op: "release", cmd: SAVE[list.pane] }), 1);
          }
          const holds = (labels) => (first === "remove" ? !labels.includes("T1") : labels.includes("Zebra"));
          await waitFor(() => holds((host.readJson(list.file) ?? []).map((x) => list.seen(x).label)), {
            timeout: 60000,
            what: "the first change saved",
          });
          await waitFor(async () => (await rows()) > 0, { timeout: 60000, what: "the list shown again" });
          const labels = (await shown(page)).map((r) => r.label);
          assert.ok(holds(labels), `the first change is not on screen: ${labels.slice(0, 6).join(", ")}…`);
          assert.equal(labels.length, changed);

          // The next change: remove T5.
          await page.locator(".list-row").nth(labels.indexOf("T5")).locator(".remove").click();
          let file = [];
          await waitFor(
            () => {
              file = (host.readJson(list.file) ?? []).map((x) => list.seen(x).label);
              return !file.includes("T5");
            },
            { timeout: 60000, what: "T5 removed from the file" },
          );
          assert.ok(holds(file), `the first change is undone in the file: ${file.slice(0, 6).join(", ")}…`);
          assert.deepEqual((await shown(page)).map((r) => r.label), file);
          assert.equal(host.commands(SAVE[list.pane]).length, 2);
          if (!how.held) await shoot(page, `word-list-reopened-${list.pane.toLowerCase()}-${first}`);
          assert.deepEqual(pageErrors(page), []);
        } finally {
          await host.close();
        }
      });
    }
  }
}

// A save that fails after its pane was left: the pane opened again shows that
// error, with the list as the file holds it, until a save of that list succeeds.
// The save is held while the user removes a row and goes Home; the file is then a
// folder while the save runs, and is back as it was before the pane is opened again.
for (const list of LISTS) {
  test(`${list.pane}: a save that fails after the pane was left is shown when it is opened again`, async () => {
    const records = Array.from({ length: 4 }, (_, i) => fresh(`T${i}`, 100 + i));
    const stored = records.map((r, i) => list.stored(`r${i}`, r));
    const host = await startHost({ settings: SETTINGS, [list.file.replace(".json", "")]: stored });
    try {
      const page = await openPage(host);
      const file = path.join(host.dataDir, list.file);
      const labels = async () => (await shown(page)).map((r) => r.label);
      const fileLabels = () => (host.readJson(list.file) ?? []).map((x) => list.seen(x).label);
      const alert = page.locator(".group-foot [role=alert]");
      // Read without waiting: the alert may go between a count and a read.
      const alertText = async () => (await alert.allInnerTexts()).join("").trim() || "(none)";
      const visit = async () => {
        await openPane(page, "Home");
        await openPane(page, list.pane);
        await waitFor(async () => (await page.locator(".list-row").count()) > 0, { what: "the rows" });
      };

      await openPane(page, list.pane);
      await waitFor(async () => (await page.locator(".list-row").count()) === 4, { what: "the rows" });
      await host.control({ op: "hold", cmd: SAVE[list.pane] });
      await page.locator(".list-row").nth(1).locator(".remove").click();
      await waitFor(async () => (await page.locator(".list-row").count()) === 3, { what: "the removal shown" });
      await openPane(page, "Home");

      fs.rmSync(file);
      fs.mkdirSync(file);
      const failures = () => host.replies("main").filter((r) => /^Couldn't save /.test(r.err ?? ""));
      assert.equal(await host.control({ op: "release", cmd: SAVE[list.pane] }), 1);
      await waitFor(() => failures().length === 1, { what: "the save to fail" });
      const error = failures()[0].err;
      fs.rmdirSync(file);
      fs.writeFileSync(file, JSON.stringify(stored, null, 2));

      for (const n of [1, 2]) {
        await openPane(page, list.pane);
        await waitFor(async () => (await page.locator(".list-row").count()) === 4, { what: `the rows (visit ${n})` });
        assert.deepEqual(await labels(), fileLabels(), `the screen agrees with the file (visit ${n})`);
        assert.deepEqual(fileLabels(), ["T0", "T1", "T2", "T3"]);
        assert.equal(await alertText(), error, `the error shown (visit ${n})`);
        if (n === 1) await shoot(page, `word-list-failed-after-leaving-${list.pane.toLowerCase()}`);
        await openPane(page, "Home");
      }

      // The next save succeeds: the error goes, and stays gone.
      await openPane(page, list.pane);
      await waitFor(async () => (await page.locator(".list-row").count()) === 4, { what: "the rows" });
      await page.locator(".list-row").nth(3).locator(".remove").click();
      await waitFor(() => JSON.stringify(fileLabels()) === JSON.stringify(["T0", "T1", "T2"]), { what: "T3 removed" });
      await waitFor(async () => (await alertText()) === "(none)", { what: "the error cleared" });
      await visit();
      assert.deepEqual(await labels(), ["T0", "T1", "T2"]);
      assert.equal(await alertText(), "(none)", "the error after a save that succeeded");
      assert.equal(failures().length, 1);
      assert.deepEqual(pageErrors(page), []);
    } finally {
      await host.close();
    }
  });
}

// The page is loaded again (as the program does when the page's process ends) while
// a save it sent still runs, and the new page changes the same list. The program
// runs the calls of one list in the order they came and the new page sends the old
// page's unsaved list again before it loads, so: what the new page shows is what
// the file holds, neither page's change is lost, a failure is shown, and no reply
// to the old page's calls reaches the new page's calls.
const FAILED = "Couldn't save: the disk is full";
const RELOADED = [
  // The old save has reached the program and is still writing.
  { name: "the old save ends well", hold: { running: true }, before: ["T0", "T2", "T3"], error: null },
  // The old save is answered with an error: the new page's save of that list stores it.
  { name: "the old save fails", hold: {}, before: ["T0", "T2", "T3"], error: null },
  // So does the new page's: it shows the file as it is, and the error.
  {
    name: "the old save fails and so does the new page's",
    hold: {},
    failNew: true,
    before: ["T0", "T1", "T2", "T3"],
    error: FAILED,
  },
];
for (const list of LISTS.filter((l) => l.can.has("switch"))) {
  for (const c of RELOADED) {
    test(`${list.pane}: loaded again during a save that removes a row: ${c.name}`, async () => {
      const records = Array.from({ length: 4 }, (_, i) => fresh(`T${i}`, 100 + i));
      const host = await startHost({
        settings: SETTINGS,
        [list.file.replace(".json", "")]: records.map((r, i) => list.stored(`r${i}`, r)),
      });
      try {
        const page = await openPage(host);
        const save = SAVE[list.pane];
        const rows = () => page.locator(".list-row").count();
        const alert = page.locator(".group-foot [role=alert]");
        const alertText = async () => (await alert.allInnerTexts()).join("").trim() || null;
        const fileRecords = () => (host.readJson(list.file) ?? []).map((x) => list.seen(x));
        await openPane(page, list.pane);
        await waitFor(async () => (await rows()) === 4, { what: "the rows" });

        await host.control({ op: "hold", cmd: save, ...c.hold });
        await page.locator(".list-row").nth(1).locator(".remove").click();
        await waitFor(async () => (await rows()) === 3, { what: "the removal shown" });
        await waitFor(() => host.commands(save).length === 1, { what: "the save sent" });
        const oldIds = host.commands("main").map((x) => x.id);
        const oldSave = host.commands(save)[0].id;
        host.clearCommands();
        if (c.failNew) await host.control({ op: "fail", cmd: save, error: FAILED });

        await page.reload();
        await openPane(page, list.pane);
        // The user switches T2 off as soon as the rows are there: while the old save
        // still runs if the new page shows them by then, else once it has ended.
        let before = null;
        const switchT2Off = async () => {
          before = { labels: (await shown(page)).map((r) => r.label), error: await alertText() };
          await page.getByRole("switch", { name: "Use T2" }).click();
        };
        if (await waitFor(async () => (await rows()) > 0, { timeout: 2000 }).catch(() => false)) await switchT2Off();
        if (!c.hold.running) await host.control({ op: "fail", cmd: save, error: FAILED });
        await host.control({ op: "release", cmd: save });
        await waitFor(async () => (await rows()) > 0, { what: "the rows in the new page" });
        if (!before) await switchT2Off();

        // The old save has ended and its reply went out.
        await waitFor(() => host.replies("main").some((r) => r.id === oldSave), { what: "the old save's reply" });
        assert.deepEqual(before, { labels: c.before, error: c.error }, "the new page before its change");
        const want = c.before.map((label) => ({ label, on: label !== "T2" }));
        await waitFor(() => JSON.stringify(project(fileRecords(), ["label", "on"])) === JSON.stringify(want), {
          what: `the file to hold ${JSON.stringify(want)}`,
        }).catch(() => assert.deepEqual(project(fileRecords(), ["label", "on"]), want, "the file"));
        await waitFor(async () => (await alertText()) === null, { what: "no error once the change is saved" });
        assert.deepEqual(project(await shown(page), ["label", "on"]), want, "the screen agrees with the file");

        const newIds = host.commands("main").map((x) => x.id);
        assert.deepEqual(
          newIds.filter((id) => oldIds.includes(id)),
          [],
          "the new page's calls share no id with the old page's",
        );
        if (c.hold.running) await shoot(page, `word-list-reloaded-${list.pane.toLowerCase()}`);
        assert.deepEqual(pageErrors(page), []);
      } finally {
        await host.close();
      }
    });
  }
}

// The change a page keeps for the next page to send again is sent only while it is
// the newest thing the user saw of that list: a pane that shows the file again, or
// a newer change too big to keep, drops it, and a kept value the program refuses
// is dropped with a plain message.
const KEPT_KEY = (list) => `quelvorant.unsaved.${list.file.replace(".json", "")}`;
const LIST_NAME = { Dictionary: "dictionary", Corrections: "corrections list", Snippets: "snippets list" };
const UNREADABLE = (list) =>
  `Your last change to the ${LIST_NAME[list.pane]} couldn't be restored after the window reloaded. The list shows what is stored.`;

// Opens a word-list page whose file holds T0..T3; the helpers the cases share.
async function keptCase(list, run) {
  const records = Array.from({ length: 4 }, (_, i) => fresh(`T${i}`, 100 + i));
  const stored = records.map((r, i) => list.stored(`r${i}`, r));
  const host = await startHost({ settings: SETTINGS, [list.file.replace(".json", "")]: stored });
  try {
    const page = await openPage(host);
    const alert = page.locator(".group-foot [role=alert]");
    const t = {
      host,
      page,
      stored,
      save: SAVE[list.pane],
      file: path.join(host.dataDir, list.file),
      labels: async () => (await shown(page)).map((r) => r.label),
      fileLabels: () => (host.readJson(list.file) ?? []).map((x) => list.seen(x).label),
      alertText: async () => (await alert.allInnerTexts()).join("").trim() || null,
      kept: () => page.evaluate((key) => sessionStorage.getItem(key), KEPT_KEY(list)),
      async show(count, what = "the rows") {
        await openPane(page, list.pane);
        await waitFor(async () => (await page.locator(".list-row").count()) === count, { what });
      },
      // The pane loads its list once the saves the page sent first have ended.
      async reload() {
        host.clearCommands();
        await page.reload();
        await openPane(page, list.pane);
        await waitFor(async () => (await page.locator(".list-row").count()) > 0, { what: "the rows after the reload" });
      },
    };
    await t.show(4);
    await run(t);
    assert.deepEqual(pageErrors(page), []);
  } finally {
    await host.close();
  }
}

// A save fails (a folder at the file), the file changes or not, the pane is opened
// again and shows the file with the error, and the page is loaded again.
const SHOWN_AGAIN = [
  { name: "with an entry added by hand", hand: true },
  { name: "as it was, the removal undone on screen", hand: false },
];
for (const list of LISTS) {
  for (const c of SHOWN_AGAIN) {
    test(`${list.pane}: a failed change, then the file shown again ${c.name}: the next page does not send it`, async () => {
      await keptCase(list, async (t) => {
        fs.rmSync(t.file);
        fs.mkdirSync(t.file);
        await t.page.locator(".list-row").nth(1).locator(".remove").click();
        await waitFor(async () => (await t.alertText())?.startsWith("Couldn't save "), { what: "the save to fail" });
        const error = await t.alertText();
        assert.deepEqual(await t.labels(), ["T0", "T2", "T3"]);
        fs.rmdirSync(t.file);
        const hand = c.hand ? [list.stored("hand", fresh("HandAdded", 200))] : [];
        fs.writeFileSync(t.file, JSON.stringify([...t.stored, ...hand], null, 2));
        const want = ["T0", "T1", "T2", "T3", ...(c.hand ? ["HandAdded"] : [])];

        await openPane(t.page, "Home");
        await t.show(want.length, "the file shown again");
        assert.deepEqual(await t.labels(), want);
        assert.equal(await t.alertText(), error);

        await t.reload();
        assert.deepEqual(t.fileLabels(), want, "the file");
        assert.deepEqual(await t.labels(), want, "the screen");
        assert.deepEqual(t.host.commands(t.save), [], "nothing sent again");
        assert.equal(await t.alertText(), null);
      });
    });
  }
}

// Edit L1 is kept; edit L2 is too big to keep and is sent; the page is loaded again
// while L2's save runs. L1, older than what the user saw, is not sent again.
for (const list of LISTS) {
  test(`${list.pane}: a change too big to keep drops the older kept one`, async () => {
    await keptCase(list, async (t) => {
      await t.page.evaluate((key) => {
        const setItem = Storage.prototype.setItem;
        let writes = 0;
        Storage.prototype.setItem = function (k, v) {
          if (k === key && ++writes === 2) throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
          return setItem.call(this, k, v);
        };
      }, KEPT_KEY(list));
      await t.host.control({ op: "hold", cmd: t.save, running: true });
      await t.page.locator(".list-row").nth(1).locator(".remove").click();
      await waitFor(() => t.host.commands(t.save).length === 1, { what: "L1 sent" });
      assert.notEqual(await t.kept(), null, "L1 kept");
      await t.page.locator(".list-row").nth(2).locator(".remove").click();
      assert.deepEqual(await t.labels(), ["T0", "T2"]);
      assert.equal(await t.kept(), null, "L1 dropped when L2 could not be kept");

      // L1's save ends, and L2's reaches the program and waits there, as a slow write.
      const released = t.host.control({ op: "release", cmd: t.save });
      const held = t.host.control({ op: "hold", cmd: t.save, running: true });
      assert.equal(await released, 1);
      await held;
      await waitFor(() => t.host.commands(t.save).length === 2, { what: "L2 sent" });
      const l2 = t.host.commands(t.save)[1].id;

      t.host.clearCommands();
      await t.page.reload();
      await openPane(t.page, list.pane);
      await t.host.control({ op: "release", cmd: t.save });
      await waitFor(() => t.host.replies("main").some((r) => r.id === l2 && "ok" in r), { what: "L2 stored" });
      await waitFor(async () => (await t.page.locator(".list-row").count()) > 0, { what: "the rows after the reload" });
      assert.deepEqual(t.fileLabels(), ["T0", "T2"], "the file");
      assert.deepEqual(await t.labels(), ["T0", "T2"], "the screen");
      assert.deepEqual(t.host.commands(t.save), [], "nothing sent again");
    });
  });
}

// A kept value the save command refuses: a plain message, the value dropped, and
// nothing of it after the next load.
for (const list of LISTS) {
  test(`${list.pane}: a kept value the program refuses is dropped with a plain message`, async () => {
    await keptCase(list, async (t) => {
      await t.page.evaluate((key) => sessionStorage.setItem(key, '[{"nonsense":true}]'), KEPT_KEY(list));
      await t.reload();
      await waitFor(async () => (await t.alertText()) !== null, { what: "the message" });
      assert.equal(await t.alertText(), UNREADABLE(list));
      assert.equal(t.host.commands(t.save).length, 1, "sent once");
      assert.equal(await t.kept(), null, "dropped");
      assert.deepEqual(t.fileLabels(), ["T0", "T1", "T2", "T3"]);
      assert.deepEqual(await t.labels(), ["T0", "T1", "T2", "T3"]);
      await shoot(t.page, `word-list-kept-refused-${list.pane.toLowerCase()}`);

      await t.reload();
      assert.deepEqual(t.host.commands(t.save), [], "not sent at the next load");
      assert.equal(await t.alertText(), null);
    });
  });
}
