// Builds the two pages with Vite and writes them as a C++ table of Brotli streams.
//
//   node build-assets.mjs UI_DIR NODE_MODULES STAGE_DIR PYTHON OUTPUT.cpp
//
// The sources are copied into STAGE_DIR beside a link to the cached node_modules,
// so the source tree stays free of build output.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const [uiDir, nodeModules, stage, python, output] = process.argv.slice(2);
if (!output) {
  console.error("usage: build-assets.mjs UI_DIR NODE_MODULES STAGE_DIR PYTHON OUTPUT.cpp");
  process.exit(2);
}

function run(command, args, options) {
  const result = spawnSync(command, args, { stdio: "inherit", ...options });
  if (result.status !== 0) {
    console.error(`build-assets: ${command} ${args.join(" ")} failed`);
    process.exit(1);
  }
}

fs.rmSync(stage, { recursive: true, force: true });
fs.mkdirSync(stage, { recursive: true });
for (const name of ["index.html", "pill.html", "vite.config.js", "package.json", "src"]) {
  fs.cpSync(path.join(uiDir, name), path.join(stage, name), { recursive: true });
}
fs.symlinkSync(nodeModules, path.join(stage, "node_modules"), "dir");
fs.mkdirSync(path.join(stage, "src", "assets"), { recursive: true });
run(python, [path.join(uiDir, "tools", "make_icon.py"), path.join(stage, "src", "assets", "icon.png")]);

const dist = path.join(stage, "dist");
run(process.execPath, [path.join(nodeModules, "vite", "bin", "vite.js"), "build", "--logLevel", "warn"], {
  cwd: stage,
  env: { ...process.env, QV_UI_OUT_DIR: dist },
});

function walk(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? walk(full) : [full];
  });
}

const files = walk(dist)
  .map((full) => "/" + path.relative(dist, full).split(path.sep).join("/"))
  .sort();
const textLike = /\.(html|js|css)$/;
let arrays = "";
let rows = "";
let stored = 0;
let total = 0;
files.forEach((key, i) => {
  const bytes = fs.readFileSync(path.join(dist, key));
  const packed = zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_MODE]: textLike.test(key)
        ? zlib.constants.BROTLI_MODE_TEXT
        : zlib.constants.BROTLI_MODE_GENERIC,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
  stored += packed.length;
  total += bytes.length;
  const lines = [];
  for (let at = 0; at < packed.length; at += 24) lines.push(Array.from(packed.subarray(at, at + 24)).join(","));
  arrays += `constexpr unsigned char k${i}[] = {\n${lines.join(",\n")}};\n`;
  rows += `    {${JSON.stringify(key)}, {k${i}, sizeof k${i}}, ${bytes.length}},\n`;
});

const source = `// Generated from the page build by ui/tools/build-assets.mjs; do not edit.
// ${files.length} files, ${stored} bytes stored for ${total} bytes.
#include "app/assets/asset_table.h"

namespace quelvorant::assets {
namespace {

${arrays}
constexpr EmbeddedAsset kAssets[] = {
${rows}};

}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }

}  // namespace quelvorant::assets
`;
fs.mkdirSync(path.dirname(output), { recursive: true });
// Written only when it changed, so an unchanged page build compiles nothing again.
if (!fs.existsSync(output) || fs.readFileSync(output, "utf8") !== source) fs.writeFileSync(output, source);
console.log(`build-assets: ${files.length} files, ${stored} bytes stored for ${total} bytes`);
