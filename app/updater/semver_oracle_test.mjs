// Our version reading and ordering against npm's semver on a table of pairs.
//   node semver_oracle_test.mjs TOOL NODE_MODULES
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const [tool, nodeModules] = process.argv.slice(2);
const semver = createRequire(path.join(nodeModules, 'x.js'))('semver');

const versions = [
  '0.1.1', 'v0.2.0', '0.2.0', '1.0.0', '1.0.0-alpha', '1.0.0-alpha.1', '1.0.0-alpha.beta', '1.0.0-beta',
  '1.0.0-beta.2', '1.0.0-beta.11', '1.0.0-rc.1', '1.0.0-rc.1+build.7', '1.0.0+sha.5114f85', '1.0.1', '1.1.0',
  '2.0.0', '10.0.0', '1.0.0-0', '1.0.0-00', '1.0.0-0a', '1.0.0-a-b', '1.0.0--', '1.0.0-x.7.z.92', '01.0.0',
  '1.0', '1.0.0.0', '', 'v', 'V1.0.0', '1.0.0-', '1.0.0+', '1.0.0-a..b', '9007199254740991.0.0',
  '9007199254740992.0.0', '0.0.0', '1.2.3-ALPHA', '1.2.3-alpha', '1.2.3-Alpha.1', '1.2.3-1', '1.2.3-10',
  '1.2.3-9', '=1.2.3', 'v1.2.3-rc.01', '1.2.3+01', '1.2.3+a+b',
];
const pairs = [];
for (const a of versions) for (const b of versions) pairs.push([a, b]);

const ours = execFileSync(tool, { input: pairs.map(([a, b]) => `${a}\t${b}`).join('\n') + '\n' })
  .toString().trim().split('\n');

let failures = 0;
pairs.forEach(([a, b], i) => {
  const va = semver.valid(a, { loose: false }) !== null;
  const vb = semver.valid(b, { loose: false }) !== null;
  const expected = va && vb ? String(semver.compare(a, b)) : 'invalid';
  if (ours[i] !== expected) {
    failures += 1;
    if (failures <= 20) console.error(`"${a}" vs "${b}": ours ${ours[i]}, semver ${expected}`);
  }
});
console.log(`${pairs.length} pairs, ${failures} differ`);
process.exit(failures === 0 ? 0 : 1);
