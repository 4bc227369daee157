#!/bin/sh
# Puts a speech model file into a models folder for scripts/run.sh.
#
#   fetch-model.sh CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES [NOTE]
#   fetch-model.sh --local-copy
#   fetch-model.sh --after-run CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES [NOTE]
#
# FILE is downloaded from URL into CACHE_DIR once (an interrupted download
# resumes at the next call), checked against SHA256 and BYTES, and linked (or
# copied) into MODELS_DIR. With QV_MODEL=PATH that local file is used instead,
# checked the same way. Prints one "model:" line. Two calls on one cache take
# turns.
#
# Nothing is written through a link: a cache folder that anyone but its user
# (or root) can write is refused, and anything but a plain file at one of the
# names kept there (FILE and its .verified, .lock, .part and .probe siblings) is
# in the way, and said to be.
#
# --local-copy checks only that QV_MODEL, when set, names a file: run.sh asks
# before its build, which the SHA-256 comes from.
#
# --after-run is for the end of a run: when the program refused the model in
# MODELS_DIR (the digest it notes beside the file is not SHA256), the cached copy
# is hashed again; one that is not the model is named in one line, and the next
# call refuses it instead of placing it again. That is noted in the cache, or in
# the file NOTE (outside it) when the cache cannot be written.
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
usage="usage: fetch-model.sh [--after-run] CACHE_DIR MODELS_DIR FILE URL SHA256 BYTES [NOTE] | --local-copy"
note=
if [ "$mode" = local-copy ]; then
  [ $# = 0 ] || { echo "$usage" >&2; exit 2; }
else
  [ $# = 6 ] || [ $# = 7 ] || { echo "$usage" >&2; exit 2; }
  cache=$1 models=$2 file=$3 url=$4 sha256=$5 bytes=$6 note=${7:-}
fi
# The work in the cache is done inside it, by names relative to it; these stay valid there.
absolute() { case $1 in /*) printf '%s\n' "$1" ;; ?*) printf '%s\n' "$PWD/$1" ;; esac; }
models_at=$(absolute "${models:-}")
note=$(absolute "$note")

say() { printf 'model:      %s\n' "$*"; }
# What the system said, without the shell's or a tool's prefix ("sh: 81: cannot create X: Read-only file system").
reason() { printf '%s\n' "$1" | tail -n 1 | sed 's/.*: //'; }
size_of() { stat -c %s -- "$1" 2>/dev/null || echo 0; }
# Whole MiB, rounded up: how much more room a download needs.
mib_up() { echo $((($1 + 1048575) / 1048576)); }
# MiB to one decimal, rounded: the size a download announces.
mib() { set -- $((($1 * 10 + 524288) / 1048576)); echo "$(($1 / 10)).$(($1 % 10))"; }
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
# whole file gets the final name, renamed from a folder made new for it, so
# whatever lies at that name is replaced, never written through. Says why not on
# failure.
place() {
  target=$models_at/$file
  # What earlier versions left while placing.
  rm -f -- "$target.tmp" 2>/dev/null || true
  # A kept prefix already holds this very file (and mv refuses to move a link onto its own file).
  [ -L "$target" ] || ! [ "$target" -ef "$1" ] || return 0
  error=$(mkdir -p -- "$models_at" 2>&1) || { printf '%s\n' "$error" | tail -n 1; return 1; }
  fresh=$(mktemp -d -- "$models_at/.$file.XXXXXX" 2>&1) || { printf '%s\n' "$fresh" | tail -n 1; return 1; }
  if ! error=$( { { ln -T -- "$1" "$fresh/$file" 2>/dev/null || cp -T -- "$1" "$fresh/$file"; } &&
                  mv -fT -- "$fresh/$file" "$target"; } 2>&1 ); then
    rm -rf -- "$fresh" 2>/dev/null || true
    printf '%s\n' "$error" | tail -n 1
    return 1
  fi
  rmdir -- "$fresh" 2>/dev/null || true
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

if [ "$mode" = after-run ]; then
  # The program notes beside a model the digest it found: "{size} {times} {digest}".
  found=$(sed -n '1s/.* //p' "$models/$file.verified" 2>/dev/null | tr -d '\r' || true)
  { [ -n "$found" ] && [ "$found" != "$sha256" ] && [ -f "$cache/$file" ]; } || exit 0
fi
# The first folder or link on the way to $1 (itself included) that another user
# could change: one not ours or root's, or a folder others can write that is not
# sticky (in a sticky one they cannot move or replace what is ours). Names not
# made yet are passed over.
me=$(id -u)
changeable() {
  at=$1
  while :; do
    set -- $(stat -c '%u %a %F' -- "$at" 2>/dev/null)
    if [ $# -ge 3 ] && { { [ "$1" != "$me" ] && [ "$1" != 0 ]; } ||
         { [ "$3" = directory ] && [ $((0$2 & 022)) != 0 ] && [ $((0$2 & 01000)) = 0 ]; }; }; then
      printf '%s\n' "$at"
      return
    fi
    [ "$at" != / ] || return 0
    at=$(dirname -- "$at")
  done
}
# One who can change a folder or link on the way to the cache could swap it for
# another, or have mkdir make folders elsewhere.
refuse_changeable() {
  [ -n "$1" ] || return 0
  if [ "$1" = "$cache_path" ] && [ ! -L "$1" ]; then
    say "none: others can write in the cache folder $cache; it is not used (chmod go-w, or another" \
      "XDG_CACHE_HOME); $without"
  else
    say "none: others can change $1, on the way to the cache folder $cache; it is not used" \
      "(another XDG_CACHE_HOME); $without"
  fi
  exit 3
}
cache_path=$(absolute "$cache")
refuse_changeable "$(changeable "$cache_path")"
# Folders made here are ours alone to write, whatever the umask.
if ! error=$(umask 022 && mkdir -p -- "$cache" 2>&1); then
  say "none: the cache folder $cache could not be made ($error); $without"
  exit 3
fi
if ! error=$(cd -P -- "$cache" 2>&1); then
  say "none: the cache folder $cache cannot be opened ($(reason "$error")); $without"
  exit 3
fi
# Inside the folder, by names relative to it, later changes on the way to it do not matter.
cd -P -- "$cache"
# Another user who can add names to it could put a link where this run writes:
# no folder others can write, not even a sticky one.
set -- $(stat -c '%u %a' .)
if { [ "$1" != "$me" ] && [ "$1" != 0 ]; } || [ $((0$2 & 022)) != 0 ]; then
  cache_path=$PWD refuse_changeable "$PWD"
fi
# Where it really is, through any links on the way.
cache_path=$PWD refuse_changeable "$(changeable "$PWD")"

# Kept names, relative to the cache folder (the lines show them under $cache).
cached=$file
stamp=$file.verified
lock=$file.lock
part=$file.part
probe=$file.probe
shown=$cache/$file
# What lies at $1 when it is not a plain file of one name, in words.
not_plain() {
  case $(stat -c '%F %h' -- "$1" 2>/dev/null) in
    '' | 'regular file 1' | 'regular empty file 1') ;;
    'regular file '* | 'regular empty file '*) echo "file with other names (a hard link)" ;;
    'symbolic link '*) echo "link" ;;
    'directory '*) echo "folder" ;;
    'fifo '*) echo "named pipe" ;;
    *) echo "$(stat -c %F -- "$1")" ;;
  esac
}
# Anything else would be written through, hang a run (a named pipe) or fail a
# write with a bare error. The model itself is never written to, only renamed
# onto, and each prefix it is placed in holds another name of it.
for name in "$cached" "$stamp" "$lock" "$part" "$probe"; do
  kind=$(not_plain "$name")
  [ "$name" != "$cached" ] || case $kind in file*) kind= ;; esac
  if [ -n "$kind" ]; then
    say "none: a $kind is in the way at $cache/$name; move it away and the next run gets $file; $without"
    exit 3
  fi
done
# A plain file made new at a kept name: nothing planted there is opened.
fresh_file() { rm -f -- "$1" && (set -C; : >"$1"); }
# A note written whole under a new name, then renamed over the old one.
write_note() {
  tmp=$(mktemp -- "$(dirname -- "$1")/.$(basename -- "$1").XXXXXX" 2>/dev/null) || return 1
  if { printf '%s\n' "$2" >"$tmp" && mv -fT -- "$tmp" "$1"; } 2>/dev/null; then return 0; fi
  rm -f -- "$tmp"
  return 1
}
# Which file, and in which state, a refusal noted outside the cache is about.
refused_line() { printf 'refused %s %s\n' "$(pwd -P)/$cached" "$(stat -c '%d %i %s %.9Y' -- "$cached" 2>/dev/null)"; }

# Two runs (two checkouts) share the cache: one downloads, the other waits and then uses the file.
unwritable= locked=yes
if error=$(mktemp -- ".$file.XXXXXX" 2>&1); then
  rm -f -- "$error"
  # Made only where nothing is (another run may have just made it), and never replaced.
  [ -e "$lock" ] || (set -C; : >"$lock") 2>/dev/null || true
else
  # A cache this run cannot write may still hold a checked model, which is used;
  # a lock file there still makes it wait for a download by one that can write.
  unwritable=$(reason "$error")
fi
if [ -f "$lock" ] && [ -r "$lock" ]; then exec 8<"$lock"; else locked=no; fi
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
  write_note "$stamp" "$sha256 $bytes refused" || [ -z "$note" ] ||
    { mkdir -p -- "$(dirname -- "$note")" 2>/dev/null && write_note "$note" "$(refused_line)"; } || true
  say "the program refused $file: $shown was changed after its check (its SHA-256 is $actual);" \
    "delete it and the next run downloads $file again"
  exit 3
fi

# The hash is checked once per download; the stamp says for which hash and size,
# and which modification time the checked file had.
mtime_of() { stat -c %.9Y -- "$1" 2>/dev/null || echo 0; }
use_cached() {
  if ! error=$(place "$PWD/$cached"); then
    say "none: $file could not be placed in $models ($error); $without"
    exit 3
  fi
  say "$file from $cache, in $models"
  exit 0
}
if [ -f "$cached" ]; then
  checked=$(cat "$stamp" 2>/dev/null || true)
  # A refusal that could not be noted in the cache counts as if it had been.
  [ -z "$note" ] || [ "$(cat "$note" 2>/dev/null)" != "$(refused_line)" ] || checked="$sha256 $bytes refused"
  [ "$checked" = "$sha256 $bytes $(mtime_of "$cached")" ] && [ "$(size_of "$cached")" = "$bytes" ] && use_cached
  if [ "$(size_of "$cached")" = "$bytes" ] && [ "$(sha256_of "$cached")" = "$sha256" ]; then
    write_note "$stamp" "$sha256 $bytes $(mtime_of "$cached")" || true
    use_cached
  fi
  case $checked in
    "$sha256 $bytes"*)
      # Checked once, changed since: not ours to delete. A kept prefix's link to it goes.
      [ ! "$models_at/$file" -ef "$cached" ] || rm -f -- "$models_at/$file" 2>/dev/null || true
      say "none: $shown was changed after its check; delete it and the next run downloads $file again;" \
        "$without"
      exit 3 ;;
  esac
fi
if [ -n "$unwritable" ]; then
  say "none: the cache folder $cache cannot be written ($unwritable); $without"
  exit 3
fi
rm -f -- "$cached" "$stamp"

[ "$(size_of "$part")" -le "$bytes" ] || rm -f -- "$part"
if [ "$(size_of "$part")" -lt "$bytes" ]; then
  # One small request first, so that no network is one line and not a broken
  # progress bar; a body longer than asked for only shows the host answered.
  status=0
  error=$(fresh_file "$probe" 2>&1 &&
          prlimit --fsize=65536 curl -sSfL --connect-timeout 20 -r 0-0 -o "$probe" -w '%{errormsg}' "$url" \
           2>/dev/null) || status=$?
  rm -f -- "$probe"
  if [ "$status" != 0 ] && [ "$status" != 23 ]; then
    say "none: $host cannot be reached (${error:-curl failed}); $without"
    exit 3
  fi
  say "downloading $file ($(mib "$bytes") MiB) from $host into $cache (an interrupted download resumes at the next run)"
  progress=-s
  [ -t 2 ] && progress=--progress-bar
  # Never past the published size, whatever the server sends; into a file made
  # new here or by an earlier run.
  download() {
    [ -e "$part" ] || fresh_file "$part" || return 23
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
  room=$(room_in .)
  if [ "$status" = 23 ] && [ -n "$room" ] && [ "$room" -lt "$need" ]; then
    say "none: the disk holding $cache is full ($file needs $(mib_up "$need") MiB more);" \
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
write_note "$stamp" "$sha256 $bytes $(mtime_of "$cached")" || true
if ! error=$(place "$PWD/$cached"); then
  say "none: $file could not be placed in $models ($error); $without"
  exit 3
fi
say "$file downloaded to $cache, in $models"
