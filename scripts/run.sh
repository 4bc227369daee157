#!/usr/bin/env bash
# Builds quelvorant.exe (Windows tree) and runs it under Wine in a prefix of its
# own, on a virtual display (Xvfb), with a microphone that speaks a sentence
# (espeak-ng) and speakers that write what they play to files.
#
#   ./scripts/run.sh [PROGRAM ARGUMENTS...]
#
# Runs until the program ends (its tray menu's Quit) or Ctrl+C. Its log, the
# display number and the sound files are printed at the start.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
dir="$top/build/windows"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" >/dev/null
cmake --build "$dir" -j4 --target quelvorant wine_desktop_holder audio_alsa_pace

state="$dir/run-wine"
home="$state/home"
wine_run="$top/scripts/wine-run.sh"
mkdir -p "$state"
"$top/app/e2e/testing/make_sound_home.sh" "$home" "$dir/platform/audio/libasound_module_pcm_qvpace.so" \
  "This is Quelvorant running under Wine. The quick brown fox jumps over the lazy dog."
export HOME="$home"
trap '"$wine_run" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
"$wine_run" setup "$state" "$dir/platform/wine_check/wine_desktop_holder.exe"

display=$(sed -n 's/^DISPLAY=//p' "$state/env")
echo "display:    $display (Xvfb; e.g. xwd -display $display -root | convert xwd:- screen.png)"
echo "log:        $state/prefix/drive_c/users/$(id -un)/AppData/Local/Quelvorant/Logs/quelvorant.log"
echo "microphone: $home/microphone.raw"
echo "played:     $home/played/"
WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  DISPLAY="$display" "${QV_WINE:-/usr/lib/wine/wine64}" "$dir/app/quelvorant.exe" "$@"
