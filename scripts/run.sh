#!/usr/bin/env bash
# Builds quelvorant.exe (Windows tree) and runs it under Wine in a prefix of its
# own, on a virtual display (Xvfb), with a microphone that speaks a sentence
# (espeak-ng) and speakers that write what they play to files.
#
#   ./scripts/run.sh [PROGRAM ARGUMENTS...]
#
# Runs until the program ends (its tray menu's Quit) or Ctrl+C. Its log, the
# display number, the sound files and commands that take a screenshot and hold
# the shortcut are printed at the start. The prefix (with the log) is deleted at
# the end unless QV_WINE_KEEP=1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# xdotool holds the shortcut, xwd and convert take screenshots: the commands printed below.
"$top/scripts/install-deps.sh" xdotool x11-apps imagemagick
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
echo "display:    $display (Xvfb)"
echo "screenshot: xwd -display $display -root | convert xwd:- screen.png"
echo "shortcut:   xdotool keydown ctrl+super sleep 4 keyup ctrl+super   (with DISPLAY=$display: holds Ctrl+Win 4 s)"
if [ "${QV_WINE_KEEP:-0}" = 1 ]; then kept="kept after the program ends"; else kept="deleted when it ends; QV_WINE_KEEP=1 keeps it"; fi
echo "log:        $state/prefix/drive_c/users/$(id -un)/AppData/Local/Quelvorant/Logs/quelvorant.log ($kept)"
echo "microphone: $home/microphone.raw"
echo "played:     $home/played/"
WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
  DISPLAY="$display" "${QV_WINE:-/usr/lib/wine/wine64}" "$dir/app/quelvorant.exe" "$@"
