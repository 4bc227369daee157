#!/bin/sh
# Release-to-paste time of a whole dictation under Wine (see dictation_bench.cpp),
# in a prefix of its own with the espeak-ng microphone.
#
#   bench/dictation_bench.sh BUILD_DIR [RUNS]      (the Windows build tree)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: dictation_bench.sh WINDOWS_BUILD_DIR [RUNS]}" && pwd)
bench=$build/bench/dictation_bench.exe
[ -f "$bench" ] || { echo "missing $bench: build the Windows tree first" >&2; exit 2; }
state=$build/bench-dictation-wine
home=$state/home
mkdir -p "$state"
"$here/../app/e2e/testing/make_sound_home.sh" "$home" "$build/platform/audio/libasound_module_pcm_qvpace.so" \
  "Please write this down: the meeting moves to Thursday at ten."
export HOME="$home"
trap '"$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
"$here/../scripts/wine-run.sh" setup "$state" "$build/platform/wine_check/wine_desktop_holder.exe" >/dev/null 2>&1
display=$(sed -n 's/^DISPLAY=//p' "$state/env")
WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY="$display" \
  "${QV_WINE:-/usr/lib/wine/wine64}" "$bench" "${2:-3}"
