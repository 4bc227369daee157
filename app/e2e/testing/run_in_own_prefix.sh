#!/bin/sh
# Runs a Windows test program that starts the real program, in a Wine prefix of
# its own (own Xvfb display, registry and user folders), so the program's
# settings, log, launch-at-login entry and clipboard are touched by nothing else.
#
#   run_in_own_prefix.sh STATE_DIR HOLDER.exe HOME_DIR PROGRAM.exe [ARGS...]
#
# HOME_DIR ("-" for ours) is the HOME the test runs with: its .asoundrc decides
# the microphone and the speakers. The prefix is set up and ended around the run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../../.." && pwd)
wine_run=$top/scripts/wine-run.sh

state=$1 holder=$2 home=$3
shift 3
[ "$home" = - ] || export HOME="$home"

trap '"$wine_run" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
"$wine_run" setup "$state" "$holder"
"$wine_run" run "$state" "$@"
