#!/bin/sh
# Runs a Windows test program under Wine with a microphone of our own making: a
# private HOME whose .asoundrc makes ALSA's default device a raw file played in
# real time (through the wall-clock test device), or no capture device at all.
#
#   run_with_microphone.sh sine HZ SECONDS PLUGIN_SO HOME_DIR WINE_STATE PROGRAM.exe [ARGS...]
#   run_with_microphone.sh none PLUGIN_SO HOME_DIR WINE_STATE PROGRAM.exe [ARGS...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../../.." && pwd)

mode=$1
shift
if [ "$mode" = sine ]; then
  hz=$1 seconds=$2
  shift 2
fi
plugin=$1 home=$2 state=$3
shift 3

rm -rf "$home"
mkdir -p "$home"
if [ "$mode" = sine ]; then
  # S16_LE mono 48 kHz at half scale, what the test device takes.
  python3 - "$home/microphone.raw" "$hz" "$seconds" <<'PY'
import math, struct, sys
path, hz, seconds = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rate = 48000
with open(path, "wb") as f:
    f.write(b"".join(struct.pack("<h", round(16384 * math.sin(2 * math.pi * hz * i / rate)))
                     for i in range(int(rate * seconds))))
PY
  cat >"$home/.asoundrc" <<RC
pcm_type.qvpace { lib "$plugin" }
pcm.qv_paced { type qvpace }
pcm.qv_tape {
  type file
  slave.pcm "qv_paced"
  file "/dev/null"
  infile "$home/microphone.raw"
  format "raw"
}
pcm.!default { type plug slave.pcm "qv_tape" }
RC
  export QV_TEST_SINE_HZ="$hz" QV_TEST_SINE_SECONDS="$seconds"
else
  # A default that cannot be opened, and no sound card: no capture device.
  cat >"$home/.asoundrc" <<'RC'
pcm.!default { type hw card 63 }
ctl.!default { type hw card 63 }
RC
  export QV_TEST_NO_MICROPHONE=1
fi

export HOME="$home"
exec "$top/scripts/wine-run.sh" run "$state" "$@"
