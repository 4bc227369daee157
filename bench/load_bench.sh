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
#
# The row "at low priority" spins on every logical processor at nice 19, and in
# the Windows build at the idle priority class. The Windows build leaves such
# load out of its thread count (a normal-priority thread runs first there), so
# its row keeps the quiet thread count. Wine 8 runs every class at nice 0: this
# script gives those spinners' threads nice 19 meanwhile, so that the row is
# Linux's nice-19 row at the quiet thread count, no guide to Windows' times.
# Natively the load counts: Linux still gives nice-19 work short slices, which
# slow every thread count.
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
renicer=
trap '[ -z "$renicer" ] || kill "$renicer" 2>/dev/null; "$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
# Each thread of the idle-class spinners (nice is per thread on Linux).
(
  while :; do
    for pid in $(pgrep -f 'load_bench\.exe"? --spin [0-9]+ --low' || true); do
      for task in /proc/"$pid"/task/*; do renice -n 19 -p "${task##*/}" >/dev/null 2>&1 || true; done
    done
    sleep 0.1
  done
) &
renicer=$!
windows_report=$(WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  "${QV_WINE:-/usr/lib/wine/wine64}" "$windows/bench/load_bench.exe" "Z:$model" "$@" | tr -d '\r')
kill "$renicer" 2>/dev/null || true
renicer=
printf '%s\n' "$windows_report"

native_quiet=$(printf '%s\n' "$native_report" | sed -n 's/^quiet median \([0-9.]*\) ms$/\1/p')
windows_quiet=$(printf '%s\n' "$windows_report" | sed -n 's/^quiet median \([0-9.]*\) ms$/\1/p')
if [ -n "$native_quiet" ] && [ -n "$windows_quiet" ]; then
  awk -v w="$windows_quiet" -v n="$native_quiet" 'BEGIN { printf "Windows build / native, quiet: %.2f\n", w / n }'
fi
