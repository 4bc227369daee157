#!/usr/bin/env bash
# Builds both trees and runs every test: the native tree (Debug, AddressSanitizer
# and UndefinedBehaviorSanitizer) and the Windows tree under Wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$top/scripts/install-deps.sh"

status=0
summary=()

run_tree() {
  local name=$1; shift
  local dir="$top/build/$name"
  echo "=== $name: configure and build"
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $name: test"
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 | tee "$dir/ctest.log"; then
    summary+=("$name: $(grep -E 'tests passed' "$dir/ctest.log" | tail -1)")
  else
    summary+=("$name: FAILED — $(grep -E 'tests passed|tests failed' "$dir/ctest.log" | tail -1)")
    status=1
  fi
}

run_tree native -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON
run_tree windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake"

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
