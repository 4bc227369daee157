#!/bin/sh
# Makes a HOME whose .asoundrc gives Wine a microphone that plays spoken English
# in real time and speakers that write what is played to files, both through the
# wall-clock ALSA test device.
#
#   make_sound_home.sh HOME_DIR PLUGIN_SO "words to say"
#
# HOME_DIR/microphone.raw: the speech (espeak-ng, converted with sox to S16_LE
# mono 48 kHz), after 0.3 s of silence and followed by 30 s of it.
# HOME_DIR/played/: what was played, every opening of the output device appended
# to one raw file per format.
set -eu
home=$1 plugin=$2 words=$3
command -v espeak-ng >/dev/null 2>&1 || { echo "espeak-ng is missing (scripts/install-deps.sh)" >&2; exit 2; }
command -v sox >/dev/null 2>&1 || { echo "sox is missing (scripts/install-deps.sh)" >&2; exit 2; }

mkdir -p "$home/played"
rm -f "$home/played/"*
espeak-ng -v en-us -s 150 -w "$home/speech.wav" "$words"
sox "$home/speech.wav" -r 48000 -c 1 -b 16 -e signed-integer -t raw "$home/microphone.raw" pad 0.3 30
cat >"$home/.asoundrc" <<RC
pcm_type.qvpace { lib "$plugin" }
pcm.qv_paced { type qvpace }
pcm.qv_microphone {
  type file
  slave.pcm "qv_paced"
  file "/dev/null"
  infile "$home/microphone.raw"
  format "raw"
}
pcm.qv_speakers {
  type file
  slave.pcm "qv_paced"
  file "$home/played/play-%r-%c-%b.raw"
  format "raw"
  truncate false
}
pcm.qv_both {
  type asym
  playback.pcm "qv_speakers"
  capture.pcm "qv_microphone"
}
pcm.!default { type plug slave.pcm "qv_both" }
RC
