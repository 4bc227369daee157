#!/bin/sh
# Tests scripts/fetch-model.sh with local files: file:// addresses and a
# loopback HTTP server (fetch-model-test-server.py) stand in for the model host,
# a closed loopback port for no network.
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
fail() { printf 'FAIL: %s: %s\n' "$case_name" "$*"; failures=$((failures + 1)); }

# The model, a file of other bytes of the same size, and one holding the model's
# second half behind other bytes: fetched from where a part file stops, it gives the model.
head -c 300000 /dev/urandom >model.bin
head -c 300000 /dev/urandom >other.bin
{ head -c 100000 other.bin; tail -c +100001 model.bin; } >tail-only.bin
head -c 100000 model.bin >first-part.bin
head -c 700000 /dev/urandom >big.bin
sha=$(sha256sum <model.bin | cut -d' ' -f1)
bytes=300000
offline=http://127.0.0.1:1/model.bin
# Local copies: a relative link, a path with a backslash, a file on another file
# system (so that it is copied, not linked), and a plain file where a folder must go.
ln -s model.bin link.bin
cp model.bin 'back\slash.bin'
shm=$(mktemp -d /dev/shm/fetch-model-test.XXXXXX)
cp model.bin "$shm/model.bin"
: >blocker

# A small disk and a read-only cache are mounts of the run's own (in a user and
# a mount namespace), gone when it ends.
as_it_is() { "$@"; }
on_a_small_disk() {
  unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o size="$1",mode=755 tmpfs "$2" && shift 2 && exec "$@"' \
    sh "$disk" "$cache" "$@"
}
with_a_read_only_cache() {
  unshare --user --map-root-user --mount sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    shift && exec "$@"' sh "$cache" "$@"
}

python3 "$here/fetch-model-test-server.py" "$PWD" port &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$shm"' EXIT
tries=0
until [ -s port ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 100 ] || { echo "the test server did not start"; exit 1; }
  sleep 0.1
done
http=http://127.0.0.1:$(cat port)
# Where a refusal is noted when the cache cannot be written.
note=$PWD/notes/refused

# What a row starts from (words of its setup):
#   part=FILE       an interrupted download: FILE as the part file
#   cached          an earlier download left the file and its stamp in the cache
#   placed          ... and a kept prefix still holds it
#   placed-local    the local copy model.bin is already placed
#   stray           a .tmp an earlier run left lies beside the placed model
#   changed         the cached file's bytes changed after its check (same size)
#   changed-quietly ... with its modification time put back
#   touched         the cached file's modification time changed, not its bytes
#   noted           the program noted beside the placed file the digest it found there
#   after-refusal   the end of that run (--after-run) came, and its prefix is gone
#   after-run       the row's run is the end of a run (--after-run)
#   folder=NAME     a folder lies at NAME in the cache
#   cache=DIR       the cache folder is DIR
#   models=DIR      the models folder is DIR
#   in-the-way      a folder lies where the model must go
#   fsize=N         the script may write no file past N bytes (a full disk)
#   disk=N          the cache folder is a file system of N bytes
#   read-only       the cache folder cannot be written
#   unlocked        ... and holds no lock file
#   twice           a second run on the same cache starts at the same time
#   mode=MODE       the cache folder has MODE (chmod)
#   shared          the cache folder lies in a folder anyone can write (mode 1777)
#   open            ... one that is not sticky (mode 777)
#   foreign         ... one of another user (as the README's set-up, the tests run as root)
#   foreign-link    ... reached through another user's link
#   umask=MASK      the run's umask
#   note            runs name a file outside the cache for what cannot be noted in it
# name | QV_MODEL | address | setup | exit | in models (yes, no, or - when the run leaves it) | output has
cases='
downloads_checks_and_places||file://$PWD/model.bin||0|yes|downloaded to
downloads_over_http||$http/ok/model.bin||0|yes|downloaded to
uses_the_cache_without_a_network||$offline|cached|0|yes|from cache
says_no_network_in_one_line||$offline||3|no|127.0.0.1:1 cannot be reached
resumes_an_interrupted_download||file://$PWD/tail-only.bin|part=first-part.bin|0|yes|downloaded to
resumes_over_http||$http/ok/tail-only.bin|part=first-part.bin|0|yes|downloaded to
drops_a_download_that_does_not_match||file://$PWD/other.bin||3|no|does not match its published SHA-256
uses_a_local_copy|model.bin|$offline||0|yes|from model.bin
refuses_a_local_copy_that_is_not_the_model|other.bin|$offline||4|no|is not model.bin: its SHA-256
refuses_a_missing_local_copy|missing.bin|$offline||4|no|no such file
places_the_cached_model_again_over_its_own_link||$offline|cached placed stray|0|yes|from cache
places_a_local_copy_again_over_its_own_link|model.bin|$offline|placed-local stray|0|yes|from model.bin
places_the_file_a_relative_link_names|link.bin|$offline||0|yes|from link.bin
uses_a_local_copy_with_a_backslash_in_its_path|back\slash.bin|$offline||0|yes|from back\slash.bin
downloads_into_a_cache_with_a_backslash_in_its_path||$http/ok/model.bin|cache=ca\che|0|yes|downloaded to
drops_a_body_longer_than_the_model||$http/ok/big.bin||3|no|larger than the published 300000 bytes
drops_an_endless_body||$http/endless/model.bin||3|no|larger than the published 300000 bytes
starts_again_when_a_range_request_gets_the_whole_file||$http/ignore-range/model.bin|part=first-part.bin|0|yes|downloaded to
drops_a_page_answering_a_range_request||$http/html/model.bin|part=first-part.bin|3|no|does not match its published SHA-256
rechecks_a_cached_model_changed_after_its_check||$offline|cached placed changed|3|no|was changed after its check; delete it
waits_for_another_run_on_the_same_cache||$http/slow/model.bin|twice|0|yes|, in models
goes_on_when_the_models_folder_cannot_be_made||$offline|cached models=blocker/models|3|no|could not be placed in blocker/models
goes_on_when_a_folder_is_in_the_way||$offline|cached in-the-way|3|no|could not be placed in models
goes_on_when_a_copy_is_cut_short|$shm/model.bin|$offline|fsize=100000|3|no|could not be placed in models
goes_on_when_the_cache_cannot_be_made||$http/ok/model.bin|cache=blocker/cache|3|no|the cache folder blocker/cache could not be made
says_the_disk_is_full||$http/ok/model.bin|disk=200k|3|no|the disk holding cache is full (model.bin needs 1 MiB more)
uses_a_checked_model_in_a_read_only_cache||$offline|cached read-only|0|yes|from cache
uses_a_checked_model_in_a_read_only_cache_without_a_lock_file||$offline|cached unlocked read-only|0|yes|from cache
says_a_read_only_cache_without_the_model_cannot_be_written||$http/ok/model.bin|read-only|3|no|the cache folder cache cannot be written (Read-only file system);
checks_a_touched_model_in_a_read_only_cache_again||$offline|cached touched read-only|0|yes|from cache
names_a_cached_model_the_program_refused||$offline|cached placed changed-quietly noted after-run|3|-|the program refused model.bin: cache/model.bin was changed after its check
refuses_a_cached_model_the_program_refused_at_the_next_run||$offline|cached placed changed-quietly noted after-refusal|3|no|cache/model.bin was changed after its check; delete it
keeps_quiet_at_the_end_of_a_run_the_program_took_the_model_in||$offline|cached placed noted after-run|0|yes|
says_a_folder_is_in_the_way_of_the_model||$http/ok/model.bin|folder=model.bin|3|no|a folder is in the way at cache/model.bin;
says_a_folder_is_in_the_way_of_the_stamp||$http/ok/model.bin|folder=model.bin.verified|3|no|a folder is in the way at cache/model.bin.verified;
says_a_folder_is_in_the_way_of_the_stamp_of_a_cached_model||$offline|cached folder=model.bin.verified|3|no|a folder is in the way at cache/model.bin.verified;
says_a_folder_is_in_the_way_of_the_probe||$http/ok/model.bin|folder=model.bin.probe|3|no|a folder is in the way at cache/model.bin.probe;
says_a_folder_is_in_the_way_of_the_part_file||$http/ok/model.bin|folder=model.bin.part|3|no|a folder is in the way at cache/model.bin.part;
says_a_folder_is_in_the_way_of_the_lock||$http/ok/model.bin|folder=model.bin.lock|3|no|a folder is in the way at cache/model.bin.lock;
says_a_local_copy_is_a_folder|cache|$offline||4|no|QV_MODEL=cache is not a file
says_the_download_size_to_a_tenth_of_a_MiB||$http/ok/model.bin||0|yes|downloading model.bin (0.3 MiB) from
refuses_a_cache_anyone_can_write||$http/ok/model.bin|mode=1777|3|no|others can write in the cache folder cache;
refuses_a_cache_others_can_write||$http/ok/model.bin|mode=757|3|no|others can write in the cache folder cache;
refuses_a_cache_its_group_can_write||$offline|cached mode=775|3|no|others can write in the cache folder cache;
downloads_into_a_cache_in_a_folder_anyone_can_write||$http/ok/model.bin|shared cache=shared/cache|0|yes|downloaded to shared/cache
makes_a_cache_only_its_user_can_write_whatever_the_umask||$http/ok/model.bin|umask=002 cache=new/cache|0|yes|downloaded to new/cache
refuses_a_cache_in_a_folder_of_another_user||$http/ok/model.bin|foreign cache=shared/cache|3|no|/shared, on the way to the cache folder shared/cache;
refuses_a_cache_through_a_link_of_another_user||$http/ok/model.bin|foreign-link cache=shared/cache|3|no|/shared, on the way to the cache folder shared/cache;
refuses_a_cache_in_a_folder_others_can_change||$http/ok/model.bin|open cache=shared/cache|3|no|/shared, on the way to the cache folder shared/cache;
remembers_a_refusal_outside_a_read_only_cache||$offline|cached placed changed-quietly noted note after-refusal read-only|3|no|cache/model.bin was changed after its check; delete it
checks_only_a_local_copy_before_a_build|model.bin|-|local-copy|0|no|
says_a_missing_local_copy_before_a_build|missing.bin|-|local-copy|4|no|QV_MODEL=missing.bin: no such file
says_a_local_copy_is_a_folder_before_a_build|cache|-|local-copy|4|no|QV_MODEL=cache is not a file
'

# One line says what became of the model (a download announces itself first, a
# run that waits for another says so first); a row without a text wants none.
check_output() {
  lines=$(grep -vc '^model: *\(downloading\|waiting\) ' "$1" || true)
  if [ -z "$want_text" ]; then
    [ "$lines" = 0 ] || fail "printed $lines lines, expected none: $(cat "$1")"
    return
  fi
  [ "$lines" = 1 ] || fail "printed $lines lines, expected one: $(cat "$1")"
  grep -qF -- "$want_text" "$1" || fail "no \"$want_text\" in: $(cat "$1")"
}

printf '%s\n' "$cases" | while IFS='|' read -r case_name local url setup want_code want_model want_text; do
  [ -n "$case_name" ] || continue
  url=$(eval "printf '%s' \"$url\"")
  local=$(eval "printf '%s' \"$local\"")
  rm -rf cache 'ca\che' new shared real models models2 out out2 notes
  cache=cache models=models limit= wrap=as_it_is disk= mode= note_arg= mask=022
  for word in $setup; do
    case $word in
      after-run) mode=--after-run ;;
      local-copy) mode=--local-copy ;;
      cache=*) cache=${word#cache=} ;;
      models=*) models=${word#models=} ;;
      fsize=*) limit=${word#fsize=} ;;
      disk=*) disk=${word#disk=} wrap=on_a_small_disk ;;
      read-only) wrap=with_a_read_only_cache ;;
      note) note_arg=$note ;;
      umask=*) mask=${word#umask=} ;;
    esac
  done
  mkdir -p cache
  for word in $setup; do
    case $word in
      shared) mkdir -p shared/cache && chmod 1777 shared ;;
      open) mkdir -p shared/cache && chmod 777 shared ;;
      foreign) mkdir -p shared/cache && chown nobody shared ;;
      foreign-link) mkdir -p real && ln -s "$PWD/real" shared && chown -h nobody shared ;;
      part=*) cp "${word#part=}" "$cache/model.bin.part" ;;
      cached)
        # What an earlier download left: the file and its stamp.
        (unset QV_MODEL; "$fetch" cache models model.bin "file://$PWD/model.bin" "$sha" "$bytes") >/dev/null
        case " $setup " in *" placed "*) ;; *) rm -rf models ;; esac ;;
      placed-local) mkdir -p models && ln model.bin models/model.bin ;;
      stray) ln models/model.bin models/model.bin.tmp ;;
      changed)
        printf 'changed' | dd of=cache/model.bin bs=1 seek=1000 conv=notrunc 2>/dev/null
        touch -d '2001-01-01' cache/model.bin ;;
      changed-quietly)
        checked_at=$(stat -c %.9Y cache/model.bin)
        printf 'changed' | dd of=cache/model.bin bs=1 seek=1000 conv=notrunc 2>/dev/null
        touch -d "@$checked_at" cache/model.bin ;;
      touched) touch -d '2001-01-01' cache/model.bin ;;
      noted)
        # As the program notes it: "{size} {time}:{change} {digest}".
        printf '%s 1:2 %s\r\n' "$bytes" "$(sha256sum <cache/model.bin | cut -d' ' -f1)" >models/model.bin.verified ;;
      after-refusal)
        (unset QV_MODEL; $wrap "$fetch" --after-run cache models model.bin "$offline" "$sha" "$bytes" ${note_arg:+"$note_arg"}) \
          >/dev/null || true
        rm -rf models ;;
      folder=*) rm -rf "cache/${word#folder=}" && mkdir -p "cache/${word#folder=}/x" ;;
      in-the-way) mkdir -p models/model.bin/x ;;
      unlocked) rm -f cache/model.bin.lock ;;
    esac
  done
  for word in $setup; do case $word in mode=*) chmod "${word#mode=}" "$cache" ;; esac; done
  # However the script behaves, no run hangs the test or fills the disk.
  guard="timeout 120 prlimit --fsize=${limit:-$((bytes * 10))}"
  run() {
    (umask "$mask"
     if [ -n "$local" ]; then export QV_MODEL="$local"; else unset QV_MODEL; fi
     if [ "$mode" = --local-copy ]; then
       $guard "$fetch" --local-copy
     else
       $wrap $guard "$fetch" $mode "$cache" "$1" model.bin "$url" "$sha" "$bytes" ${note_arg:+"$note_arg"}
     fi)
  }
  code=0 other_code=0 other=
  case " $setup " in *" twice "*) run models2 >out2 2>&1 & other=$! ;; esac
  run "$models" >out 2>&1 || code=$?
  [ -z "$other" ] || wait "$other" || other_code=$?
  [ "$code" = "$want_code" ] || fail "exit code $code, expected $want_code: $(cat out)"
  check_output out
  if [ -n "$other" ]; then
    [ "$other_code" = 0 ] || fail "the other run's exit code is $other_code: $(cat out2)"
    want_text=", in models2" check_output out2
    cmp -s models2/model.bin model.bin || fail "the other run's models folder does not hold the model"
  fi
  if [ "$want_model" = - ]; then
    :
  elif [ "$want_model" = yes ]; then
    cmp -s "$models/model.bin" model.bin || fail "the models folder does not hold the model"
    [ ! -L "$models/model.bin" ] || fail "the models folder holds a link, not the file"
    [ "$cache" = cache ] || [ -n "$local" ] || cmp -s "$cache/model.bin" model.bin ||
      fail "$cache does not hold the model"
  else
    [ ! -f "$models/model.bin" ] || fail "the models folder holds a file"
    # A checked file stays in the cache, and one changed after its check stays for
    # the person who changed it to delete.
    case " $setup " in
      *" folder="*) for word in $setup; do
                      case $word in folder=*) [ -d "cache/${word#folder=}/x" ] || fail "the folder in the way is gone" ;; esac
                    done ;;
      *" changed"*) [ -f cache/model.bin ] || fail "the changed cached file is gone" ;;
      *" cached "*) cmp -s cache/model.bin model.bin || fail "the cache lost the model" ;;
      *) [ ! -e "$cache/model.bin" ] || fail "the cache holds an unchecked file" ;;
    esac
  fi
  [ ! -e "$models/model.bin.tmp" ] || fail "a .tmp file is left in the models folder"
  case $setup in part=*) [ "$want_code" = 0 ] && [ -e "$cache/model.bin.part" ] && fail "the part file is left" ;; esac
  case $case_name in drops_*) [ ! -e "$cache/model.bin.part" ] || fail "the part file is kept" ;; esac
  echo "$failures" >failures
  echo "done: $case_name"
done

failures=$(cat failures 2>/dev/null || echo 1)

# Something other than a plain file at each name the script keeps in the cache,
# and at the name it places in the models folder: whatever it points to keeps
# its bytes, and no run hangs.
printf 'canary\n' >canary.txt.orig
mkdir -p canary-folder
for name in model.bin model.bin.verified model.bin.lock model.bin.part model.bin.probe models/model.bin; do
  kinds="link-to-a-file link-to-a-folder link-to-nothing hard-link named-pipe"
  # A prefix kept from an earlier run may hold a link to the cached model where the file belongs.
  case $name in models/*) kinds="$kinds link-to-the-cached-model" ;; esac
  for kind in $kinds; do
    case_name="$kind at $name"
    rm -rf cache models out canary-folder/* missing
    cp canary.txt.orig canary.txt
    mkdir -p cache
    case $name in
      # The model in the cache and placed (by a run that knew the model when it was made).
      models/*) (unset QV_MODEL; "$fetch" cache models model.bin "file://$PWD/model.bin" "$sha" "$bytes") >/dev/null
                at=$name url=$offline ;;
      *) at=cache/$name url=$http/ok/model.bin ;;
    esac
    rm -f "$at"
    case $kind in
      link-to-a-file) ln -s "$PWD/canary.txt" "$at" ;;
      link-to-a-folder) ln -s "$PWD/canary-folder" "$at" ;;
      link-to-nothing) ln -s "$PWD/missing" "$at" ;;
      hard-link) ln canary.txt "$at" ;;
      named-pipe) mkfifo "$at" ;;
      link-to-the-cached-model) ln -s "$PWD/cache/model.bin" "$at" ;;
    esac
    code=0
    (unset QV_MODEL; timeout 60 "$fetch" cache models model.bin "$url" "$sha" "$bytes") >out 2>&1 || code=$?
    case $name:$kind in
      # Only renamed onto, never written to: a name of its own in each prefix it is placed in.
      model.bin:hard-link) want_code=0 want_text="model.bin downloaded to cache, in models" ;;
      models/*) want_code=0 want_text="model.bin from cache, in models" ;;
      *) want_code=3 want_text="is in the way at cache/$name; move it away" ;;
    esac
    [ "$code" = "$want_code" ] || fail "exit code $code, expected $want_code: $(cat out)"
    check_output out
    cmp -s canary.txt canary.txt.orig || fail "the file linked to now holds $(wc -c <canary.txt) bytes"
    [ -z "$(ls -A canary-folder)" ] || fail "the folder linked to holds $(ls -A canary-folder)"
    [ ! -e missing ] || fail "the missing target was made"
    if [ "$want_code" = 0 ]; then
      cmp -s models/model.bin model.bin && [ ! -L models/model.bin ] || fail "the models folder does not hold the model"
    fi
    echo "done: $case_name"
  done
done
[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
