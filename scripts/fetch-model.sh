#!/bin/sh
# Puts a speech model file into a models folder for scripts/run.sh.
#
#   fetch-model.sh CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES
#   fetch-model.sh --local-copy
#   fetch-model.sh --after-run CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES
#
# FILE is downloaded from URL into CACHE_DIR once (an interrupted download
# resumes at the next call), checked against SHA256 and BYTES, and linked (or
# copied) into MODELS_DIR. With QV_MODEL=PATH that local file is used instead,
# checked the same way. Prints one "model:" line. Two calls on one cache take
# turns.
#
# --local-copy checks only that QV_MODEL, when set, names a file: run.sh asks
# before its build, which the SHA-256 comes from.
#
# --after-run is for the end of a run: when the program refused the model in
# MODELS_DIR (the digest it notes beside the file is not SHA256), the cached copy
# is hashed again; one that is not the model is named in one line, and the next
# call refuses it instead of placing it again.
#
# Exit codes: 0 the model is in MODELS_DIR (--after-run: the cached copy is not
# in question); 3 it is not, for a reason that need not stop the program from
# starting (no network, a failed download, a full disk, a folder that cannot be
# written or is in the way; --after-run: the cached copy is not the model); 4
# QV_MODEL names no file or one that is not the model (a code of its own: no
# failing command can be taken for it); 2 a usage error.
set -eu

mode=fetch
case ${1:-} in
  --local-copy) mode=local-copy; shift ;;
  --after-run) mode=after-run; shift ;;
esac
usage="usage: fetch-model.sh [--after-run] CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES | --local-copy"
if [ "$mode" = local-copy ]; then
  [ $# = 0 ] || { echo "$usage" >&2; exit 2; }
else
  [ $# = 6 ] || { echo "$usage" >&2; exit 2; }
  cache=$1 models=$2 file=$3 url=$4 sha256=$5 bytes=$6
fi

say() { printf 'model:      %s\n' "$*"; }
# What the system said, without the shell's or a tool's prefix ("sh: 81: cannot create X: Read-only file system").
reason() { printf '%s\n' "$1" | tail -n 1 | sed 's/.*: //'; }
size_of() { stat -c %s -- "$1" 2>/dev/null || echo 0; }
# The bytes a file may still take in folder $1; nothing when that cannot be told.
room_in() { set -- $(stat -f -c '%a %S' -- "$1" 2>/dev/null); [ $# != 2 ] || echo $(($1 * $2)); }
# From standard input: sha256sum escapes a name with a backslash in its output.
sha256_of() { sha256sum <"$1" | cut -d' ' -f1; }
host=$(printf '%s\n' "${url:-}" | sed -n 's,^[a-z]*://\([^/]*\).*,\1,p')
[ -n "$host" ] || host=${url:-}
without_model="the program starts without a speech model"
without="$without_model (QV_MODEL=FILE uses a local copy)"
# A file grown past its limit ends curl's write with an error instead of killing it.
trap '' XFSZ

# Hard link when the folders share a file system: the model is large. Only a
# whole file gets the final name. Says why not on failure.
place() {
  target=$models/$file
  if [ "$target" -ef "$1" ]; then
    # A kept prefix already holds this very file (and mv refuses to move a link onto its own file).
    rm -f -- "$target.tmp" 2>/dev/null || true
    return 0
  fi
  if ! error=$( { mkdir -p -- "$models" && rm -f -- "$target.tmp" &&
                  { ln -fT -- "$1" "$target.tmp" 2>/dev/null || cp -T -- "$1" "$target.tmp"; } &&
                  mv -fT -- "$target.tmp" "$target"; } 2>&1 ); then
    rm -f -- "$target.tmp" 2>/dev/null || true
    printf '%s\n' "$error" | tail -n 1
    return 1
  fi
}

if [ -n "${QV_MODEL:-}" ] && [ "$mode" != after-run ]; then
  # The file itself: a hard link to a relative symbolic link would point elsewhere from the models folder.
  source=$(readlink -f -- "$QV_MODEL" 2>/dev/null || true)
  if [ -z "$source" ] || [ ! -e "$source" ]; then
    printf 'run: QV_MODEL=%s: no such file\n' "$QV_MODEL" >&2
    exit 4
  fi
  if [ ! -f "$source" ]; then
    printf 'run: QV_MODEL=%s is not a file\n' "$QV_MODEL" >&2
    exit 4
  fi
  [ "$mode" != local-copy ] || exit 0
  actual=$(sha256_of "$source")
  if [ "$actual" != "$sha256" ]; then
    printf 'run: QV_MODEL=%s is not %s: its SHA-256 is %s, the published one %s\n' \
      "$QV_MODEL" "$file" "$actual" "$sha256" >&2
    exit 4
  fi
  if ! error=$(place "$source"); then
    say "none: $file could not be placed in $models ($error); $without_model"
    exit 3
  fi
  say "$file from $QV_MODEL, in $models"
  exit 0
fi
[ "$mode" != local-copy ] || exit 0

cached=$cache/$file
stamp=$cached.verified
if [ "$mode" = after-run ]; then
  # The program notes beside a model the digest it found: "{size} {times} {digest}".
  found=$(sed -n '1s/.* //p' "$models/$file.verified" 2>/dev/null | tr -d '\r' || true)
  { [ -n "$found" ] && [ "$found" != "$sha256" ] && [ -f "$cached" ]; } || exit 0
fi
if ! error=$(mkdir -p -- "$cache" 2>&1); then
  say "none: the cache folder $cache could not be made ($error); $without"
  exit 3
fi
# A folder at one of the names below would fail a write or an rm with a bare error.
for name in "$cached" "$stamp" "$cached.lock" "$cached.part" "$cached.probe"; do
  if [ -d "$name" ]; then
    say "none: a folder is in the way at $name; move it away and the next run gets $file; $without"
    exit 3
  fi
done
# Two runs (two checkouts) share the cache: one downloads, the other waits and then uses the file.
lock=$cached.lock
unwritable= locked=yes
if error=$( (: >>"$lock") 2>&1 ); then
  exec 8>>"$lock"
else
  # A cache this run cannot write may still hold a checked model, which is used;
  # a lock file there still makes it wait for a download by one that can write.
  unwritable=$(reason "$error")
  if [ -r "$lock" ]; then exec 8<"$lock"; else locked=no; fi
fi
if [ "$locked" = yes ] && ! flock -n 8; then
  # At a run's end another run's download is no reason to wait: it does not touch a file that is there.
  [ "$mode" != after-run ] || exit 0
  say "waiting for another run's download of $file into $cache"
  flock 8
fi

if [ "$mode" = after-run ]; then
  # Changed with its modification time put back, it passed the stamp below and the program refused it.
  actual=$(sha256_of "$cached")
  [ "$actual" != "$sha256" ] || exit 0
  # Still the published hash and size, so that the next call says it was changed and does not delete it.
  { printf '%s\n' "$sha256 $bytes refused" >"$stamp"; } 2>/dev/null || true
  say "the program refused $file: $cached was changed after its check (its SHA-256 is $actual);" \
    "delete it and the next run downloads $file again"
  exit 3
fi

# The hash is checked once per download; the stamp says for which hash and size,
# and which modification time the checked file had.
mtime_of() { stat -c %.9Y -- "$1" 2>/dev/null || echo 0; }
use_cached() {
  if ! error=$(place "$cached"); then
    say "none: $file could not be placed in $models ($error); $without"
    exit 3
  fi
  say "$file from $cache, in $models"
  exit 0
}
if [ -f "$cached" ]; then
  checked=$(cat "$stamp" 2>/dev/null || true)
  [ "$checked" = "$sha256 $bytes $(mtime_of "$cached")" ] && [ "$(size_of "$cached")" = "$bytes" ] && use_cached
  if [ "$(size_of "$cached")" = "$bytes" ] && [ "$(sha256_of "$cached")" = "$sha256" ]; then
    { printf '%s\n' "$sha256 $bytes $(mtime_of "$cached")" >"$stamp"; } 2>/dev/null || true
    use_cached
  fi
  case $checked in
    "$sha256 $bytes"*)
      # Checked once, changed since: not ours to delete. A kept prefix's link to it goes.
      [ ! "$models/$file" -ef "$cached" ] || rm -f -- "$models/$file" 2>/dev/null || true
      say "none: $cached was changed after its check; delete it and the next run downloads $file again;" \
        "$without"
      exit 3 ;;
  esac
fi
if [ -n "$unwritable" ]; then
  say "none: the cache folder $cache cannot be written ($unwritable); $without"
  exit 3
fi
rm -f -- "$cached" "$stamp"

part=$cached.part
[ "$(size_of "$part")" -le "$bytes" ] || rm -f -- "$part"
if [ "$(size_of "$part")" -lt "$bytes" ]; then
  # One small request first, so that no network is one line and not a broken
  # progress bar; a body longer than asked for only shows the host answered.
  probe=$cached.probe
  status=0
  error=$(prlimit --fsize=65536 curl -sSfL --connect-timeout 20 -r 0-0 -o "$probe" -w '%{errormsg}' "$url" \
           2>/dev/null) || status=$?
  rm -f -- "$probe"
  if [ "$status" != 0 ] && [ "$status" != 23 ]; then
    say "none: $host cannot be reached (${error:-curl failed}); $without"
    exit 3
  fi
  say "downloading $file ($((bytes / 1048576)) MiB) from $host into $cache (an interrupted download resumes at the next run)"
  progress=-s
  [ -t 2 ] && progress=--progress-bar
  # Never past the published size, whatever the server sends.
  download() {
    prlimit --fsize=$((bytes + 1)) curl $progress -fL "$@" --max-filesize "$bytes" --connect-timeout 20 \
      --speed-limit 1024 --speed-time 60 -o "$part" -w '%{errormsg}' "$url"
  }
  status=0
  error=$(download -C -) || status=$?
  if [ "$status" = 33 ]; then
    # The server does not resume (it answered the range with the whole body): from the start.
    rm -f -- "$part"
    status=0
    error=$(download) || status=$?
  fi
  if [ "$status" = 63 ] || [ "$(size_of "$part")" -gt "$bytes" ]; then
    rm -f -- "$part"
    say "none: the download from $host is larger than the published $bytes bytes (deleted); $without"
    exit 3
  fi
  # curl says only that it could not write (23): whether the disk is full, the room left tells.
  need=$((bytes - $(size_of "$part")))
  room=$(room_in "$cache")
  if [ "$status" = 23 ] && [ -n "$room" ] && [ "$room" -lt "$need" ]; then
    say "none: the disk holding $cache is full ($file needs $(((need + 1048575) / 1048576)) MiB more);" \
      "the download resumes at the next run once there is room; $without"
    exit 3
  fi
  if [ "$status" != 0 ]; then
    say "none: the download from $host stopped (${error:-curl failed}); the next run resumes it; $without"
    exit 3
  fi
fi

if [ "$(size_of "$part")" != "$bytes" ] || [ "$(sha256_of "$part")" != "$sha256" ]; then
  rm -f -- "$part"
  say "none: the file downloaded from $host does not match its published SHA-256 (deleted); $without"
  exit 3
fi
if ! error=$(mv -fT -- "$part" "$cached" 2>&1); then
  say "none: the download could not be renamed in $cache ($error); $without"
  exit 3
fi
{ printf '%s\n' "$sha256 $bytes $(mtime_of "$cached")" >"$stamp"; } 2>/dev/null || true
if ! error=$(place "$cached"); then
  say "none: $file could not be placed in $models ($error); $without"
  exit 3
fi
say "$file downloaded to $cache, in $models"
