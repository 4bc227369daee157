#!/bin/sh
# The load benchmark (load_bench.cpp) natively and for the Windows build under
# Wine, on a speech model of the published size with random weights
# (bench_models.sh), then the Windows build's quiet time against the native one.
#
#   bench/load_bench.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR [--model parakeet|whisper] [LOAD_BENCH OPTIONS...]
#
# --model whisper: Whisper large-v3-turbo's shapes instead of Parakeet's.
# Build both trees in Release first (target load_bench). Both builds' libgomp
# sleep at a barrier; the Windows build's after a short spin, on our locks and
# semaphores (engine/backend_gomp_sync.h).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: load_bench.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR [--model parakeet|whisper] [OPTIONS...]"
native=$(cd "${1:?$usage}" && pwd)
windows=$(cd "${2:?$usage}" && pwd)
shift 2
kind=parakeet
if [ "${1:-}" = "--model" ]; then kind=${2:?$usage}; shift 2; fi
for program in "$native/bench/load_bench" "$windows/bench/load_bench.exe"; do
  [ -f "$program" ] || { echo "missing $program: build target load_bench first" >&2; exit 2; }
done
model=$("$here/bench_models.sh" "$kind")

echo "== native"
native_report=$("$native/bench/load_bench" "$model" "$@")
printf '%s\n' "$native_report"

echo "== Windows build under Wine"
state=$windows/bench-load-wine
"$here/../scripts/wine-run.sh" setup "$state" "$windows/platform/wine_check/wine_desktop_holder.exe" >/dev/null 2>&1
trap '"$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
windows_report=$(WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  "${QV_WINE:-/usr/lib/wine/wine64}" "$windows/bench/load_bench.exe" "Z:$model" "$@" | tr -d '\r')
printf '%s\n' "$windows_report"

native_quiet=$(printf '%s\n' "$native_report" | sed -n 's/^quiet median \([0-9.]*\) ms$/\1/p')
windows_quiet=$(printf '%s\n' "$windows_report" | sed -n 's/^quiet median \([0-9.]*\) ms$/\1/p')
if [ -n "$native_quiet" ] && [ -n "$windows_quiet" ]; then
  awk -v w="$windows_quiet" -v n="$native_quiet" 'BEGIN { printf "Windows build / native, quiet: %.2f\n", w / n }'
fi
