#!/bin/sh
# Release-to-paste time of whole dictations under Wine (see dictation_bench.cpp)
# on a real-size model of random weights (bench_models.sh), in a prefix of its own
# with the espeak-ng microphone: the first take after start, steady takes and one
# after idle.
#
#   bench/dictation_bench.sh WINDOWS_BUILD_DIR [parakeet|whisper ...] [-- DICTATION_BENCH OPTIONS...]
#
# No kind: both. Build the target dictation_bench in the Windows tree first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: dictation_bench.sh WINDOWS_BUILD_DIR [parakeet|whisper ...] [-- OPTIONS...]"
build=$(cd "${1:?$usage}" && pwd)
shift
kinds=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do kinds="$kinds $1"; shift; done
[ $# -gt 0 ] && shift
[ -n "$kinds" ] || kinds="parakeet whisper"
bench=$build/bench/dictation_bench.exe
[ -f "$bench" ] || { echo "missing $bench: build target dictation_bench first" >&2; exit 2; }

# The models first: bench_models.sh keeps them under the real HOME.
for kind in $kinds; do
  case $kind in parakeet|whisper) "$here/bench_models.sh" "$kind" >/dev/null ;; *) echo "$usage" >&2; exit 2 ;; esac
done

state=$build/bench-dictation-wine
home=$state/home
mkdir -p "$state"
# Speech for every take, whenever the microphone is opened and however far it has read.
words=$(for i in $(seq 60); do printf 'Please write this down: the meeting moves to Thursday at ten. '; done)
"$here/../app/e2e/testing/make_sound_home.sh" "$home" "$build/platform/audio/libasound_module_pcm_qvpace.so" "$words"
real_home=$HOME
export HOME="$home"
trap '"$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
"$here/../scripts/wine-run.sh" setup "$state" "$build/platform/wine_check/wine_desktop_holder.exe" >/dev/null 2>&1
display=$(sed -n 's/^DISPLAY=//p' "$state/env")

for kind in $kinds; do
  case $kind in
    parakeet) id=parakeet_v3 ;;
    whisper) id=whisper_large_v3_turbo ;;
  esac
  model=$(HOME=$real_home "$here/bench_models.sh" "$kind")
  echo "== $kind: $(uptime)"
  QUELVORANT_BENCH_MODEL="$id|$(basename "$model")|$(stat -c %s "$model")|$(sha256sum "$model" | cut -d' ' -f1)" \
  WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY="$display" \
    "${QV_WINE:-/usr/lib/wine/wine64}" "$bench" "Z:$build/bench/quelvorant_bench.exe" "$id" "Z:$model" "$@" | tr -d '\r'
done
