#!/bin/sh
# Tests scripts/wine-run.sh's hand-over: a prefix whose X server or wineserver has
# gone is not used, and the runner says which one went; an X server that reports
# a display it does not serve fails the setup.
#
#   wine-run-test.sh SCRATCH_DIR HOLDER.exe PROGRAM.exe
# PROGRAM is a GoogleTest program with a HeapFault.None case (it needs no display).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
scratch=$1 holder=$2 program=$3
wine_run=$here/wine-run.sh
rm -rf "$scratch"
mkdir -p "$scratch/bin"
state=$scratch/state
failures=0
fail() { printf 'FAIL: %s: %s\n' "$case_name" "$*"; failures=$((failures + 1)); }
trap '"$wine_run" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM

# name | the recorded process ended after setup | what `run` says
cases='
a_run_after_the_x_server_ended_names_it|xvfb|the X server of display
a_run_after_the_wineserver_ended_names_it|wineserver|wineserver (process
'
printf '%s\n' "$cases" | while IFS='|' read -r case_name ended want; do
  [ -n "$case_name" ] || continue
  "$wine_run" setup "$state" "$holder" 2>"$scratch/setup.out" || { fail "setup failed: $(cat "$scratch/setup.out")"; echo "$failures" >"$scratch/failures"; continue; }
  pid=$(cat "$state/$ended.pid")
  kill -KILL "$pid"
  while kill -0 "$pid" 2>/dev/null && ! grep -q '^[0-9]* (.*) Z' "/proc/$pid/stat" 2>/dev/null; do sleep 0.1; done
  code=0
  "$wine_run" run "$state" "$program" --gtest_filter=HeapFault.None >"$scratch/out" 2>&1 || code=$?
  [ "$code" != 0 ] || fail "the run passed: $(cat "$scratch/out")"
  grep -qF "$want" "$scratch/out" || fail "no \"$want\" in: $(cat "$scratch/out")"
  "$wine_run" teardown "$state" >/dev/null 2>&1
  echo "$failures" >"$scratch/failures"
  echo "done: $case_name"
done
failures=$(cat "$scratch/failures" 2>/dev/null || echo 1)

# An X server that reports a display number and serves nothing there.
case_name=a_setup_whose_x_server_serves_no_display_fails_naming_it
cat >"$scratch/bin/Xvfb" <<'END'
#!/bin/sh
echo 97 >&3
while :; do sleep 1; done
END
chmod +x "$scratch/bin/Xvfb"
code=0
PATH="$scratch/bin:$PATH" "$wine_run" setup "$state" "$holder" >"$scratch/out" 2>&1 || code=$?
[ "$code" != 0 ] || fail "setup passed: $(cat "$scratch/out")"
grep -qF "nothing listens on display :97, which its X server (Xvfb, process" "$scratch/out" ||
  fail "the X server is not named: $(cat "$scratch/out")"
[ ! -f "$state/env" ] || fail "the prefix was handed over"
"$wine_run" teardown "$state" >/dev/null 2>&1
echo "done: $case_name"

[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
