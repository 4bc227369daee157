#!/usr/bin/env bash
# Installs everything both build trees need on Debian 12 (run as root), and any
# further Debian packages named as arguments. Quick when everything is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build ccache pkg-config make xz-utils python3 python3-numpy
  libicu-dev icu-devtools nlohmann-json3-dev libfmt-dev googletest libgtest-dev libgmock-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  wine64 wine xvfb dpkg-dev
  libsodium-dev autoconf automake libtool openssl curl
  libkissfft-dev
  libasound2-dev
  libbrotli-dev chromium
  espeak-ng sox
  minisign nsis
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The speech library's source comes from npm; the machine's Node.js brings npm.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends nodejs
  command -v npm >/dev/null 2>&1 || apt-get install -y -qq --no-install-recommends npm
fi

"$here/build-mingw-deps.sh"
# One script per further library, each with its own stamp (see scripts/mingw-deps/).
for dep in "$here"/mingw-deps/*.sh; do
  if [ -f "$dep" ]; then "$dep"; fi
done
"$here/build-whisper.sh"
# The page build's npm packages (Vite, React, the browser-test driver).
"$here/ui-deps.sh"
