#!/bin/sh
# Tests scripts/run.sh in a checkout of stubs: what it says about its settings
# before it installs or builds anything (installing and cmake only note that
# they ran), and, with Wine and its helpers stubbed too, what it makes of a
# cached model the program refused.
#
#   run-test.sh SCRATCH_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/top/scripts" "$scratch/top/app/e2e/testing" "$scratch/bin" "$scratch/folder"
cd "$scratch"
cp "$here/run.sh" "$here/test.sh" "$here/fetch-model.sh" top/scripts/
head -c 100000 /dev/urandom >model.bin
printf '#!/bin/sh\necho install-deps >>"%s/ran"\n' "$PWD" >top/scripts/install-deps.sh
# cmake says how it was called and fails (unless told otherwise): a run that gets that far ends there.
# With STUB_CMAKE_LOG it notes each call there, and only a build fails.
cat >bin/cmake <<END
#!/bin/sh
echo cmake >>"$PWD/ran"
echo "cmake \$*" >&2
if [ -n "\${STUB_CMAKE_LOG:-}" ]; then
  printf '%s\\n' "\$*" >>"\$STUB_CMAKE_LOG"
  [ "\$1" != --build ] || exit 7
  exit 0
fi
exit \${STUB_CMAKE_STATUS:-7}
END
printf '#!/bin/sh\n' >top/app/e2e/testing/make_sound_home.sh
chmod +x top/scripts/install-deps.sh bin/cmake top/app/e2e/testing/make_sound_home.sh

failures=0
fail() { printf 'FAIL: %s: %s\n' "$case_name" "$*"; failures=$((failures + 1)); }

# name | QV_JOBS | QV_MODEL | exit | what ran | the one line has
cases='
says_jobs_that_are_not_a_number|abc||2||run: QV_JOBS=abc is not a number of parallel jobs
says_a_negative_number_of_jobs|-3||2||run: QV_JOBS=-3 is not a number of parallel jobs
says_no_jobs|0||2||run: QV_JOBS=0 is not a number of parallel jobs
says_more_jobs_than_the_most|1025||2||run: QV_JOBS=1025 is not a number of parallel jobs (a whole number from 1 to 1024)
says_a_number_of_jobs_past_any_integer|99999999999999999999||2||run: QV_JOBS=99999999999999999999 is not a number of parallel jobs
builds_with_the_most_jobs|1024|model.bin|7|install-deps cmake|-DQV_WERROR=ON
says_a_missing_local_copy|2|missing.bin|1||run: QV_MODEL=missing.bin: no such file
says_a_local_copy_that_is_a_folder|2|folder|1||run: QV_MODEL=folder is not a file
builds_with_good_settings_as_the_test_command_does|2|model.bin|7|install-deps cmake|-DQV_WERROR=ON
'

printf '%s\n' "$cases" | while IFS='|' read -r case_name jobs model want_code want_ran want_text; do
  [ -n "$case_name" ] || continue
  rm -f ran
  code=0
  (if [ -n "$jobs" ]; then export QV_JOBS="$jobs"; else unset QV_JOBS; fi
   if [ -n "$model" ]; then export QV_MODEL="$model"; else unset QV_MODEL; fi
   PATH="$PWD/bin:$PATH" timeout 60 bash top/scripts/run.sh) >out 2>&1 || code=$?
  [ "$code" = "$want_code" ] || fail "exit code $code, expected $want_code: $(cat out)"
  lines=$(wc -l <out)
  [ "$lines" = 1 ] || fail "printed $lines lines, expected one: $(cat out)"
  grep -qF -- "$want_text" out || fail "no \"$want_text\" in: $(cat out)"
  ran=$(cat ran 2>/dev/null | tr '\n' ' ' | sed 's/ $//')
  [ "$ran" = "$want_ran" ] || fail "ran \"$ran\", expected \"$want_ran\""
  echo "$failures" >failures
  echo "done: $case_name"
done

failures=$(cat failures 2>/dev/null || echo 1)

# The run and the test command configure the Windows tree alike, so that neither
# rebuilds what the other built: the same options, the same compile lines.
case_name=configures_the_windows_tree_as_the_test_command_does
rm -f run.cmake test.cmake
(export QV_JOBS=2 QV_MODEL=model.bin STUB_CMAKE_LOG="$PWD/run.cmake"
 PATH="$PWD/bin:$PATH" timeout 60 bash top/scripts/run.sh) >out 2>&1 || true
(STUB_CMAKE_LOG="$PWD/test.cmake" PATH="$PWD/bin:$PATH" timeout 60 bash top/scripts/test.sh) >out 2>&1 || true
configured() { grep -- "-B $PWD/top/build/windows " "$1" | tr ' ' '\n' | sort | tr '\n' ' '; }
[ -n "$(configured test.cmake)" ] || fail "the test command did not configure the Windows tree: $(cat test.cmake)"
[ "$(configured run.cmake)" = "$(configured test.cmake)" ] ||
  fail "the run configures with \"$(grep -- -B run.cmake)\", the test command with \"$(grep -- "-B $PWD/top/build/windows " test.cmake)\""

# A whole run: the display and Wine are stubs; the program's stub notes beside the
# placed model the digest it found, as the program does before it refuses a file.
sha=$(sha256sum <model.bin | cut -d' ' -f1)
cat >top/scripts/wine-run.sh <<'END'
#!/bin/sh
# setup: a display, in a fresh prefix unless told to keep it; teardown: the
# prefix goes unless QV_WINE_KEEP=1; as with the real one.
case $1 in
  setup) { [ "${4:-}" = --keep-prefix ] || rm -rf "$2/prefix"; } && mkdir -p "$2/prefix" && echo DISPLAY=:99 >"$2/env" ;;
  teardown) [ "${QV_WINE_KEEP:-0}" = 1 ] || rm -rf "$2/prefix" ;;
esac
END
cat >bin/wine <<END
#!/bin/sh
case \$1 in
  *quelvorant-model-pin.exe) printf 'file model.bin\\r\\nurl file://$PWD/model.bin\\r\\nsha256 $sha\\r\\nbytes 100000\\r\\n' ;;
  *quelvorant.exe)
    models=\$WINEPREFIX/drive_c/users/\$(id -un)/AppData/Local/Quelvorant/Models
    printf '100000 1:2 %s\\n' "\$(sha256sum <"\$models/model.bin" | cut -d' ' -f1)" >"\$models/model.bin.verified" ;;
esac
END
chmod +x top/scripts/wine-run.sh bin/wine
cache=$PWD/xdg/quelvorant/models
whole_run() {
  (unset QV_JOBS QV_MODEL
   PATH="$PWD/bin:$PATH" XDG_CACHE_HOME="$PWD/xdg" QV_WINE="$PWD/bin/wine" STUB_CMAKE_STATUS=0 \
     ${wrap:-} timeout 60 bash top/scripts/run.sh) >"$1" 2>&1 || true
}
# The cache mounted read-only, in a user and a mount namespace of the run's own.
read_only_cache() {
  unshare --user --map-root-user --mount sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" &&
    shift && exec "$@"' sh "$cache" "$@"
}
change_quietly() {
  checked_at=$(stat -c %.9Y "$cache/model.bin")
  printf 'changed' | dd of="$cache/model.bin" bs=1 seek=1000 conv=notrunc 2>/dev/null
  touch -d "@$checked_at" "$cache/model.bin"
}
# The first run downloads the model; then its bytes change, its modification time put back.
whole_run out
change_quietly

case_name=names_a_cached_model_the_program_refused_at_the_end_of_the_run
whole_run out
grep -qF "model:      model.bin from $cache, in " out || fail "the changed model was not placed: $(cat out)"
grep -qF "the program refused model.bin: $cache/model.bin was changed after its check" out ||
  fail "no line names the cached file: $(cat out)"
case_name=refuses_a_cached_model_the_program_refused_at_the_next_run
whole_run out
grep -qF "none: $cache/model.bin was changed after its check; delete it" out || fail "placed it again: $(cat out)"
case_name=downloads_the_model_again_once_the_named_file_is_deleted
rm "$cache/model.bin"
whole_run out
grep -qF "model.bin downloaded to $cache, in " out || fail "no download: $(cat out)"

# The same in a cache the run cannot write: the refusal is noted elsewhere.
case_name=names_a_model_the_program_refused_in_a_read_only_cache
change_quietly
wrap=read_only_cache whole_run out
grep -qF "the program refused model.bin: $cache/model.bin was changed after its check" out ||
  fail "no line names the cached file: $(cat out)"
case_name=refuses_a_model_the_program_refused_in_a_read_only_cache_at_the_next_run
wrap=read_only_cache whole_run out
grep -qF "none: $cache/model.bin was changed after its check; delete it" out || fail "placed it again: $(cat out)"
rm "$cache/model.bin"

# A prefix kept with QV_WINE_KEEP=1 stays, whatever runs without it in between.
runs=$PWD/top/build/windows/run-wine
case_name=keeps_a_kept_prefix
(export QV_WINE_KEEP=1; whole_run out)
grep -qF "run: ended; the prefix stays in $runs/prefix until you delete it" out || fail "not kept: $(cat out)"
echo settings >"$runs/prefix/canary"
case_name=leaves_a_kept_prefix_alone_in_a_run_without_QV_WINE_KEEP
whole_run out
[ -f "$runs/prefix/canary" ] || fail "the kept prefix lost its files: $(cat out)"
grep -qF "run: ended; the prefix was deleted" out || fail "no line says the run's own prefix went: $(cat out)"
[ -z "$(find "$runs" -path "$runs/prefix" -prune -o -name prefix -print)" ] ||
  fail "the run's own prefix is left: $(find "$runs" -name prefix)"
case_name=starts_in_the_kept_prefix_again
(export QV_WINE_KEEP=1; whole_run out)
[ -f "$runs/prefix/canary" ] || fail "the kept prefix lost its files: $(cat out)"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
