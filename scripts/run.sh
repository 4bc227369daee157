#!/usr/bin/env bash
# Builds quelvorant.exe (Windows tree) and runs it under Wine in a prefix of its
# own, on a virtual display (Xvfb), beside Notepad, with a microphone that speaks
# a sentence (espeak-ng) and speakers that write what they play to files.
#
#   ./scripts/run.sh [PROGRAM ARGUMENTS...]
#
# The default speech model is downloaded once into ~/.cache/quelvorant/models
# ($XDG_CACHE_HOME/quelvorant/models when that is set) and placed in the
# prefix's Models folder; QV_MODEL=FILE uses a local copy.
# Runs until the program ends (its tray menu's Quit) or Ctrl+C, which also end
# Notepad, Wine and the virtual display. A run starts in a fresh prefix, deleted
# (with the log) at the end; with QV_WINE_KEEP=1 it runs in a prefix of its own
# that is kept, for the next run with QV_WINE_KEEP=1, and that runs without it
# leave alone. QV_JOBS=N (1 to 1024) limits the build's parallel jobs (default
# 4), and those of the dependency builds it may start (default: one per
# processor). One run per checkout at a time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build/windows"
runs="$dir/run-wine"
if [ "${QV_WINE_KEEP:-0}" = 1 ]; then state=$runs; else state=$runs/once; fi
prefix="$state/prefix"
wine=${QV_WINE:-/usr/lib/wine/wine64}
wine_run="$top/scripts/wine-run.sh"
program="$dir/app/quelvorant.exe"
models_cache="${XDG_CACHE_HOME:-$HOME/.cache}/quelvorant/models"
words="The quick brown fox jumps over the lazy dog."

# Settings that would fail only after the build (or in the middle of cmake's usage) are said first.
jobs=${QV_JOBS:-4}
case $jobs in
  '' | *[!0-9]* | 0* | ?????*) jobs_ok=no ;;
  *) jobs_ok=yes; [ "$jobs" -le 1024 ] || jobs_ok=no ;;
esac
if [ "$jobs_ok" = no ]; then
  echo "run: QV_JOBS=$jobs is not a number of parallel jobs (a whole number from 1 to 1024)" >&2
  exit 2
fi
# As when the file is found not to be the model after the build.
"$top/scripts/fetch-model.sh" --local-copy || exit 1

# A second run would end the first one's display and Wine: the lock says one runs.
# Fd 9 is closed for everything started below, so that only this script holds it.
mkdir -p "$state"
exec 9>"$runs/run.lock"
if ! flock -n 9; then
  # The running one says which prefix it uses.
  running=$(sed -n 2p "$runs/run.pid" 2>/dev/null || true)
  display=$(sed -n 's/^DISPLAY=//p' "${running:-$state}/env" 2>/dev/null || true)
  echo "run: Quelvorant already runs from this checkout (run.sh process $(sed -n 1p "$runs/run.pid" 2>/dev/null || echo '?'), display ${display:-not ready yet}); reach that one, or end it with Ctrl+C in its terminal. Starting it again in its prefix brings its window forward:" >&2
  echo "  WINEPREFIX=${running:-$state}/prefix DISPLAY=${display:-:N} WINEDEBUG=-all $wine $program" >&2
  exit 1
fi
pid_file=$(mktemp "$runs/.run.pid.XXXXXX")
printf '%s\n%s\n' $$ "$state" >"$pid_file"
mv -fT "$pid_file" "$runs/run.pid"

# xdotool holds the shortcut, xwd and convert take screenshots: the commands printed below.
"$top/scripts/install-deps.sh" xdotool x11-apps imagemagick 9>&-
# Paths relative to the checkout, so a clone elsewhere still hits the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# Configured as scripts/test.sh does (a compiler warning fails the build): with
# other options every compile line differs, and each command would rebuild the tree.
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQV_WERROR=ON >/dev/null 9>&-
cmake --build "$dir" -j "$jobs" \
  --target quelvorant quelvorant-model-pin wine_desktop_holder audio_alsa_pace 9>&-

home="$runs/home"
after_run=()
"$top/app/e2e/testing/make_sound_home.sh" "$home" "$dir/platform/audio/libasound_module_pcm_qvpace.so" "$words"

stop() {
  trap - EXIT INT TERM HUP
  # The program may have refused the cached model (changed with its modification
  # time put back): the cached copy is checked again and named, before the prefix
  # with the program's note about it goes.
  [ ${#after_run[@]} = 0 ] || "$top/scripts/fetch-model.sh" --after-run "${after_run[@]}" 9>&- || true
  "$wine_run" teardown "$state" >/dev/null 2>&1 9>&- || true
  if [ "${QV_WINE_KEEP:-0}" = 1 ]; then
    echo "run: ended; the prefix stays in $prefix until you delete it"
  else
    echo "run: ended; the prefix was deleted (QV_WINE_KEEP=1 runs in one that is kept)"
  fi
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
keep=()
[ "${QV_WINE_KEEP:-0}" = 1 ] && keep=(--keep-prefix)
HOME="$home" "$wine_run" setup "$state" "$dir/platform/wine_check/wine_desktop_holder.exe" "${keep[@]}" 9>&-
display=$(sed -n 's/^DISPLAY=//p' "$state/env")

wine_env=(env HOME="$home" WINEPREFIX="$prefix" WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY="$display" "$wine")
in_wine() { "${wine_env[@]}" "$@" 9>&-; }

local_appdata="$prefix/drive_c/users/$(id -un)/AppData/Local"
echo "display:    $display (Xvfb, 1280x1024)"
echo "log:        $local_appdata/Quelvorant/Logs/quelvorant.log"
# The program's own catalogue says where the model is published and its SHA-256.
pin=$(in_wine "$dir/engine/quelvorant-model-pin.exe" | tr -d '\r')
field() { printf '%s\n' "$pin" | sed -n "s/^$1 //p"; }
model_status=0
# A refusal that a read-only cache cannot hold is noted in the build tree.
model_args=("$models_cache" "$local_appdata/Quelvorant/Models" "$(field file)" "$(field url)" "$(field sha256)"
  "$(field bytes)" "$runs/model-refused")
"$top/scripts/fetch-model.sh" "${model_args[@]}" 9>&- || model_status=$?
[ "$model_status" != 0 ] || [ -n "${QV_MODEL:-}" ] || after_run=("${model_args[@]}")
case $model_status in
  0 | 3) ;;
  4) exit 1 ;;  # QV_MODEL names no file or not the model, as the line above says
  *) echo "model:      none: scripts/fetch-model.sh failed (exit $model_status); the program starts without a speech model"
     model_status=3 ;;
esac

# Notepad in the strip above the program's window, which opens centred on the
# screen and comes to the front on a hold without a model: the printed click then
# still lands in Notepad.
for value in iWindowPosX:190 iWindowPosY:0 iWindowPosDX:1080 iWindowPosDY:158; do
  in_wine reg add 'HKCU\Software\Microsoft\Notepad' /v "${value%%:*}" /t REG_DWORD /d "${value#*:}" /f >/dev/null 2>&1 || true
done
(exec 9>&- "${wine_env[@]}" notepad </dev/null >/dev/null 2>&1) &
# In the background, so that Ctrl+C reaches the trap at once.
(exec 9>&- "${wine_env[@]}" "$program" "$@") &
program_pid=$!

no_model=
[ "$model_status" = 0 ] ||
  no_model="               without a speech model a hold plays the error cue and nothing is typed"$'\n'
cat <<EOF
To dictate into Notepad (from another terminal):
1. focus:      DISPLAY=$display xdotool mousemove 700 90 click 1
               clicks into Notepad: a dictation goes to the window with the focus
               (click again after the tray menu or after the main window came to the front)
2. shortcut:   DISPLAY=$display xdotool keydown ctrl+super sleep 4 keyup ctrl+super
               holds Ctrl+Win for 4 s: the program records while it is held
${no_model}3. microphone: says "$words" each time a recording starts
               (the sound: $home/microphone.raw; what the speakers played: $home/played/)
4. look:       xwd -display $display -root | convert xwd:- screen.png
               a screenshot of the virtual screen: the pill, the main window, Notepad
5. quit:       Ctrl+C here, or Quit in the tray icon's menu; either ends Notepad, Wine and the display
EOF

status=0
wait "$program_pid" || status=$?
exit "$status"
