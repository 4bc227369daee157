#!/usr/bin/env bash
# Builds quelvorant.exe (Windows tree) and starts it under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
dir="$top/build/windows"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" >/dev/null
cmake --build "$dir" -j "$(nproc)"
if [[ -f "$dir/app/quelvorant.exe" ]]; then
  exec wine64 "$dir/app/quelvorant.exe" "$@"
fi
echo "The program itself is not assembled yet: the build above produced its libraries and test programs."
echo "Run ./scripts/test.sh to build and run every test."
