#!/bin/sh
# Puts a speech model file into a models folder for scripts/run.sh.
#
#   fetch-model.sh CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES
#
# FILE is downloaded from URL into CACHE_DIR once (an interrupted download
# resumes at the next call), checked against SHA256 and BYTES, and linked (or
# copied) into MODELS_DIR. With QV_MODEL=PATH that local file is used instead,
# checked the same way. Prints one "model:" line.
#
# Exit codes: 0 the model is in MODELS_DIR; 3 it is not, for a reason that need
# not stop the program from starting (no network, a failed download); 1 QV_MODEL
# names a file that is not the model; 2 a usage error.
set -eu

[ $# = 6 ] || { echo "usage: fetch-model.sh CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES" >&2; exit 2; }
cache=$1 models=$2 file=$3 url=$4 sha256=$5 bytes=$6

say() { printf 'model:      %s\n' "$*"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
sha256_of() { sha256sum "$1" | cut -d' ' -f1; }
host=$(printf '%s\n' "$url" | sed -n 's,^[a-z]*://\([^/]*\).*,\1,p')
[ -n "$host" ] || host=$url
without="the program starts without a speech model (QV_MODEL=FILE uses a local copy)"

# Hard link when the folders share a file system: the model is large.
place() {
  mkdir -p "$models"
  rm -f "$models/$file.tmp"
  ln -f "$1" "$models/$file.tmp" 2>/dev/null || cp "$1" "$models/$file.tmp"
  mv -f "$models/$file.tmp" "$models/$file"
}

if [ -n "${QV_MODEL:-}" ]; then
  if [ ! -f "$QV_MODEL" ]; then
    echo "run: QV_MODEL=$QV_MODEL: no such file" >&2
    exit 1
  fi
  actual=$(sha256_of "$QV_MODEL")
  if [ "$actual" != "$sha256" ]; then
    echo "run: QV_MODEL=$QV_MODEL is not $file: its SHA-256 is $actual, the published one $sha256" >&2
    exit 1
  fi
  place "$QV_MODEL"
  say "$file from $QV_MODEL, in $models"
  exit 0
fi

mkdir -p "$cache"
cached=$cache/$file
# The hash is checked once per download; the stamp says for which hash and size.
stamp=$cached.verified
if [ -f "$cached" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$sha256 $bytes" ] && [ "$(size_of "$cached")" = "$bytes" ]; then
  place "$cached"
  say "$file from $cache, in $models"
  exit 0
fi
rm -f "$cached" "$stamp"

part=$cached.part
[ "$(size_of "$part")" -le "$bytes" ] || rm -f "$part"
if [ "$(size_of "$part")" -lt "$bytes" ]; then
  # One small request first, so that no network is one line and not a broken progress bar.
  if ! error=$(curl -sSfL --connect-timeout 20 -r 0-0 -o /dev/null -w '%{errormsg}' "$url" 2>/dev/null); then
    say "none: $host cannot be reached (${error:-curl failed}); $without"
    exit 3
  fi
  say "downloading $file ($((bytes / 1048576)) MiB) from $host into $cache (an interrupted download resumes at the next run)"
  progress=-s
  [ -t 2 ] && progress=--progress-bar
  if ! error=$(curl $progress -fL -C - --connect-timeout 20 --speed-limit 1024 --speed-time 60 \
                 -o "$part" -w '%{errormsg}' "$url"); then
    say "none: the download from $host stopped (${error:-curl failed}); the next run resumes it; $without"
    exit 3
  fi
fi

if [ "$(size_of "$part")" != "$bytes" ] || [ "$(sha256_of "$part")" != "$sha256" ]; then
  rm -f "$part"
  say "none: the file downloaded from $host does not match its published SHA-256 (deleted); $without"
  exit 3
fi
mv -f "$part" "$cached"
echo "$sha256 $bytes" >"$stamp"
place "$cached"
say "$file downloaded to $cache, in $models"
