#!/bin/sh
# Installs the page build's npm packages (ui/package-lock.json, integrity-checked by
# npm ci) once per lockfile, outside the source tree:
#
#   $QV_UI_CACHE (default "$HOME/.cache/quelvorant/ui")/KEY/node_modules
#
# KEY is the first 16 hex digits of the SHA-256 of ui/package.json followed by
# ui/package-lock.json; the CMake configure step computes the same key. No install
# scripts run, and no browser is downloaded: the browser test uses Debian's chromium.
#
# Needs (Debian): nodejs, npm.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${QV_UI_CACHE:-"$HOME/.cache/quelvorant/ui"}

say() { printf 'ui-deps: %s\n' "$*"; }
die() { printf 'ui-deps: error: %s\n' "$*" >&2; exit 1; }

for tool in node npm flock sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || die "missing $tool (apt-get install nodejs npm util-linux)"
done

key=$(cat "$top/ui/package.json" "$top/ui/package-lock.json" | sha256sum | cut -c1-16)
dir=$cache/$key
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

if [ -f "$dir/.stamp" ] && [ -d "$dir/node_modules/vite" ]; then
  say "packages for lockfile $key are installed in $dir"
  exit 0
fi
say "installing the locked packages into $dir"
rm -rf "$dir" "$dir.new"
mkdir -p "$dir.new"
cp "$top/ui/package.json" "$top/ui/package-lock.json" "$dir.new/"
(cd "$dir.new" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error) ||
  die "npm ci failed"
printf '%s\n' "$key" >"$dir.new/.stamp"
mv "$dir.new" "$dir"
say "done"
