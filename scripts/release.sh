#!/usr/bin/env bash
# Makes a release: builds the Windows program and its installer with the maker's
# update key, signs the installer with minisign, and writes the feed's latest.json.
#
#   scripts/release.sh [--installer FILE] [--out DIR] SECRET_KEY PUBLIC_KEY BASE_URL [NOTES_FILE]
#
# SECRET_KEY and PUBLIC_KEY are the maker's minisign key files (minisign -G); the
# secret one never enters the repository. BASE_URL is the https address the
# installer will be served from. Everything goes to build/release/ (or DIR): the
# installer, its .minisig and latest.json, to upload side by side (latest.json at
# the update endpoint, "…/windows/latest.json").
#
# --installer FILE signs an installer built before instead of building one; it
# must come from a build made with PUBLIC_KEY (the tests use it to sign the test
# tree's installer with a key made for the run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: release.sh [--installer FILE] [--out DIR] SECRET_KEY PUBLIC_KEY BASE_URL [NOTES_FILE]"
built='' out=$top/build/release
while [ $# -gt 0 ]; do
  case $1 in
    --installer) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; built=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; out=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
secret=$1 public=$2 base=${3%/} notes_file=${4:-}
case $base in https://*) ;; *) echo "release.sh: BASE_URL must start with https://" >&2; exit 2 ;; esac
[ -z "$built" ] || [ -f "$built" ] || { echo "release.sh: no installer at $built" >&2; exit 2; }

version=$(sed -n 's/^project(quelvorant VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
name=quelvorant-setup-$version.exe
mkdir -p "$out"
if [ -z "$built" ]; then
  "$top/scripts/install-deps.sh"
  key=$(base64 -w0 < "$public")
  cmake -S "$top" -B "$top/build/release-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQV_UPDATE_PUBLIC_KEY="$key" >/dev/null
  cmake --build "$top/build/release-windows" -j "$(nproc)" --target quelvorant_installer
  built=$top/build/release-windows/$name
fi
cp "$built" "$out/$name"
# The trusted comment names the version: the updater refuses a signature made for another.
minisign -S -s "$secret" -m "$out/$name" -x "$out/$name.minisig" -t "version:$version file:$name"
minisign -V -p "$public" -m "$out/$name" -x "$out/$name.minisig" >/dev/null

python3 - "$out" "$version" "$base/$name" "$out/$name.minisig" "$notes_file" <<'PY'
import base64, datetime, json, sys
out, version, url, sig, notes_file = sys.argv[1:6]
notes = open(notes_file, encoding="utf-8").read() if notes_file else None
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"windows-x86_64": {"url": url, "signature": base64.b64encode(open(sig, "rb").read()).decode()}},
}
with open(f"{out}/latest.json", "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
PY
echo "release.sh: $out/$name, $out/$name.minisig and $out/latest.json are ready"
