#!/usr/bin/env bash
# Builds both trees and runs every test: the native tree (Debug, AddressSanitizer
# and UndefinedBehaviorSanitizer) and the Windows tree under Wine. The Windows
# tree builds while the native tests run: many of them wait on clocks and
# threads, which leaves processor time for the compiler.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Paths relative to the checkout, so a fresh clone elsewhere still hits the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

"$top/scripts/install-deps.sh"

status=0
summary=()

configure() {
  local name=$1; shift
  echo "=== $name: configure"
  cmake -S "$top" -B "$top/build/$name" -G Ninja "$@" >/dev/null
}

run_tests() {
  local name=$1
  local dir="$top/build/$name"
  echo "=== $name: test"
  if ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 | tee "$dir/ctest.log"; then
    summary+=("$name: $(grep -E 'tests passed' "$dir/ctest.log" | tail -1)")
  else
    summary+=("$name: FAILED — $(grep -E 'tests passed|tests failed' "$dir/ctest.log" | tail -1)")
    status=1
  fi
}

# A warning in our own code fails the builds. scripts/run.sh configures the Windows
# tree with the same options, so that neither command rebuilds what the other built.
configure native -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON
configure windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQV_WERROR=ON

echo "=== native: build"
cmake --build "$top/build/native" -j "$jobs"

echo "=== windows: build (beside the native tests; its output in build/windows-build.log)"
cmake --build "$top/build/windows" -j "$jobs" >"$top/build/windows-build.log" 2>&1 &
windows_build=$!

run_tests native

if wait "$windows_build"; then
  echo "=== windows: built"
  run_tests windows
else
  tail -n 60 "$top/build/windows-build.log"
  summary+=("windows: FAILED to build (build/windows-build.log)")
  status=1
fi

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
