// Reads every address of the table with Node's URL and with the program's reader
// (the probe given as the first argument) and fails on any difference.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [probe, table] = process.argv.slice(2);
const cases = JSON.parse(readFileSync(table, "utf8"));
const input = cases.map((c) => JSON.stringify(c)).join("\n") + "\n";
const run = spawnSync(probe, [], { input, encoding: "utf8" });
if (run.status !== 0) {
  console.error(`probe failed: ${run.status} ${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trimEnd().split("\n").map((line) => JSON.parse(line));
if (ours.length !== cases.length) {
  console.error(`probe answered ${ours.length} of ${cases.length} addresses`);
  process.exit(1);
}
let failures = 0;
cases.forEach((text, i) => {
  let theirs = null;
  try {
    const u = new URL(text);
    if (u.protocol !== "file:") theirs = u.href;
  } catch {
    theirs = null;
  }
  if (theirs !== ours[i]) {
    failures++;
    console.error(`${JSON.stringify(text)}: node ${JSON.stringify(theirs)}, ours ${JSON.stringify(ours[i])}`);
  }
});
console.log(`${cases.length - failures} of ${cases.length} addresses read alike`);
process.exit(failures ? 1 : 0);
