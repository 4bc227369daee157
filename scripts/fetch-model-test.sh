#!/bin/sh
# Tests scripts/fetch-model.sh with local files: file:// addresses stand in for
# the model host, a closed loopback port for no network.
#
#   fetch-model-test.sh SCRATCH_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fetch=$here/fetch-model.sh
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

failures=0
fail() { echo "FAIL: $case_name: $*"; failures=$((failures + 1)); }

# The model, a file of other bytes of the same size, and one holding the model's
# second half behind other bytes: fetched from where a part file stops, it gives the model.
head -c 300000 /dev/urandom >model.bin
head -c 300000 /dev/urandom >other.bin
{ head -c 100000 other.bin; tail -c +100001 model.bin; } >tail-only.bin
head -c 100000 model.bin >first-part.bin
sha=$(sha256sum model.bin | cut -d' ' -f1)
bytes=300000
offline=http://127.0.0.1:1/model.bin

# name | QV_MODEL | address | part file to start from | cache to start from | exit | in models | output has
cases='
downloads_checks_and_places||file://$PWD/model.bin|||0|yes|downloaded to
uses_the_cache_without_a_network||$offline||model.bin|0|yes|from cache
says_no_network_in_one_line||$offline|||3|no|127.0.0.1:1 cannot be reached
resumes_an_interrupted_download||file://$PWD/tail-only.bin|first-part.bin||0|yes|downloaded to
drops_a_download_that_does_not_match||file://$PWD/other.bin|||3|no|does not match its published SHA-256
uses_a_local_copy|model.bin|$offline|||0|yes|from model.bin
refuses_a_local_copy_that_is_not_the_model|other.bin|$offline|||1|no|is not model.bin: its SHA-256
refuses_a_missing_local_copy|missing.bin|$offline|||1|no|no such file
'

echo "$cases" | while IFS='|' read -r case_name local url part cached want_code want_model want_text; do
  [ -n "$case_name" ] || continue
  url=$(eval "echo \"$url\"")
  rm -rf cache models out
  mkdir -p cache
  [ -z "$part" ] || cp "$part" cache/model.bin.part
  if [ -n "$cached" ]; then
    # What an earlier download left: the file and its stamp.
    "$fetch" cache models model.bin "file://$PWD/model.bin" "$sha" "$bytes" >/dev/null
    rm -rf models
  fi
  code=0
  if [ -n "$local" ]; then
    QV_MODEL=$local "$fetch" cache models model.bin "$url" "$sha" "$bytes" >out 2>&1 || code=$?
  else
    (unset QV_MODEL; "$fetch" cache models model.bin "$url" "$sha" "$bytes") >out 2>&1 || code=$?
  fi
  [ "$code" = "$want_code" ] || fail "exit code $code, expected $want_code"
  # One line says what became of the model (a download announces itself first).
  lines=$(grep -vc '^model: *downloading ' out || true)
  [ "$lines" = 1 ] || fail "printed $lines lines, expected one: $(cat out)"
  grep -qF -- "$want_text" out || fail "no \"$want_text\" in: $(cat out)"
  if [ "$want_model" = yes ]; then
    cmp -s models/model.bin model.bin || fail "the models folder does not hold the model"
  else
    [ ! -e models/model.bin ] || fail "the models folder holds a file"
    [ ! -e cache/model.bin ] || fail "the cache holds an unchecked file"
  fi
  [ -n "$part" ] && [ "$want_code" = 0 ] && [ -e cache/model.bin.part ] && fail "the part file is left"
  case $case_name in drops_*) [ ! -e cache/model.bin.part ] || fail "the part file is kept" ;; esac
  echo "$failures" >failures
  echo "done: $case_name"
done

failures=$(cat failures 2>/dev/null || echo 1)
[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
