#!/bin/sh
# Runs the Windows test programs under Wine 8 (64-bit).
#
#   wine-run.sh setup    STATE_DIR HOLDER.exe [--keep-prefix]
#                                              private WINEPREFIX, wineserver, Xvfb and
#                                              a program holding Wine's desktop open; the
#                                              prefix starts fresh unless --keep-prefix
#   wine-run.sh run      STATE_DIR PROGRAM.exe [ARGS...]
#   wine-run.sh desktop  STATE_DIR             succeeds while the desktop is held
#   wine-run.sh teardown STATE_DIR             ends what setup started, by process id
#
# ctest calls setup and teardown as fixtures, once per run; tests in between share
# the prefix and run in parallel. One ctest run per build tree at a time.
#
# `run` takes GoogleTest programs: it fails one that exits 0 before its tests
# have finished (GoogleTest's premature-exit file is still there) or that ran no
# test at all, and lets Wine's loader errors through, so a program that cannot
# start names the DLL it misses. It fails a program whose heap Wine reports
# damaged or misused (see run below).
set -eu

say() { printf 'wine-run: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 2; }

[ $# -ge 2 ] || die "usage: wine-run.sh setup|run|teardown STATE_DIR [PROGRAM ARGS...]"
mode=$1
state=$2
shift 2
case $state in /*) ;; *) state=$PWD/$state ;; esac

wine_bin=${QV_WINE:-/usr/lib/wine/wine64}
wineserver_bin=${QV_WINESERVER:-/usr/lib/wine/wineserver64}
[ -x "$wine_bin" ] || wine_bin=$(command -v wine64 || command -v wine || echo /nonexistent/wine64)
[ -x "$wineserver_bin" ] || wineserver_bin=$(command -v wineserver || echo /nonexistent/wineserver)

prefix=$state/prefix
export WINEPREFIX="$prefix"
export WINELOADER="$wine_bin"
# Loader errors ("Library X.dll ... not found") stay on; everything else is noise.
# `run` adds the heap's channel.
export WINEDEBUG=-all,err+module
# No Mono or Gecko (no installer dialogs, nothing of ours needs them), no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
unset WAYLAND_DISPLAY

# A zombie counts as ended: once its parent has exited, only init reaps it.
alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null &&
    ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null
}

# Ends a recorded process: politely, then for certain.
end_pid() {
  pid=$1
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  i=0
  while alive "$pid" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
}

# When process $1 started (clock ticks since boot): with its id, it names the process.
started_at() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }

# Records process $2 (just started) as $1.
record() {
  echo "$2" >"$state/$1.pid"
  started_at "$2" >"$state/$1.start"
}

# A recorded pid counts only while it still runs the program we started, so a
# reused id is never signalled: ids come round again within minutes on a busy
# machine, and another runner's stale record must not end our processes.
recorded_pid() {
  file=$state/$1.pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  alive "$pid" && grep -qa "$2" "/proc/$pid/cmdline" 2>/dev/null &&
    { [ ! -f "$state/$1.start" ] || [ "$(started_at "$pid")" = "$(cat "$state/$1.start")" ]; } &&
    echo "$pid" || true
}

# Wine's server for a prefix works in a folder named after the prefix folder's device
# and inode (server-DEV-INODE, in hex), found through the prefix; its socket is there.
server_name() {
  [ -d "$prefix" ] && printf 'server-%s-%x' "$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")"
}

# Whether process $1 is a wineserver serving this prefix: working in its server
# folder, with the socket clients connect to.
serves_prefix() {
  name=$(server_name) || return 1
  cwd=$(readlink "/proc/$1/cwd" 2>/dev/null) || return 1
  [ "${cwd##*/}" = "$name" ] && [ -S "$cwd/socket" ]
}

# Wineservers other than process $1 that serve this prefix: one a Wine program
# started for itself when it found no server (the prefix then has two).
other_servers() {
  name=$(server_name) || return 0
  for dir in /proc/[0-9]*; do
    [ "${dir#/proc/}" != "$1" ] && read -r comm 2>/dev/null <"$dir/comm" || continue
    case $comm in wineserver*) ;; *) continue ;; esac
    cwd=$(readlink "$dir/cwd" 2>/dev/null) || continue
    [ "${cwd##*/}" = "$name" ] && echo "${dir#/proc/}"
  done
  return 0
}

# The listening sockets of display :$1 (its abstract and its file socket), by inode.
display_sockets() {
  awk -v a="@/tmp/.X11-unix/X$1" -v f="/tmp/.X11-unix/X$1" \
    '($8 == a || $8 == f) && $4 == "00010000" { print $7 }' /proc/net/unix
}

# Processes other than $1 listening on display :$2. Xvfb picking its number with
# -displayfd leaves no lock file, so another X server may be started on that
# number; clients reach whoever holds the socket.
display_listeners_other_than() {
  for inode in $(display_sockets "$2"); do
    [ -z "$(find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null)" ] || continue
    owner=$(find /proc/[0-9]*/fd -lname "socket:\[$inode\]" 2>/dev/null | head -n 1 | cut -d/ -f3)
    echo "${owner:-unknown}"
  done
  return 0
}

# Whether Xvfb process $1 is alive and alone serving display :$2.
owns_display() {
  alive "$1" && [ -n "$(display_sockets "$2")" ] && [ -z "$(display_listeners_other_than "$1" "$2")" ]
}

# Says what is wrong with the X server and the wineserver setup started, if anything.
hand_over_fault() {
  xvfb=$(recorded_pid xvfb Xvfb)
  number=$(tr -dc '0-9' <"$state/display" 2>/dev/null || true)
  server=$(recorded_pid wineserver wineserver)
  if [ -z "$xvfb" ]; then
    echo "the X server of display :$number (Xvfb, process $(cat "$state/xvfb.pid" 2>/dev/null)) has ended"
  elif [ -z "$(display_sockets "$number")" ]; then
    echo "nothing listens on display :$number, which its X server (Xvfb, process $xvfb) reported"
  elif ! owns_display "$xvfb" "$number"; then
    echo "display :$number is no longer served by its X server (Xvfb, process $xvfb) alone: listening there: $(display_listeners_other_than "$xvfb" "$number" | tr '\n' ' ')"
  elif [ -z "$server" ]; then
    echo "the prefix's wineserver (process $(cat "$state/wineserver.pid" 2>/dev/null)) has ended"
  elif ! serves_prefix "$server"; then
    echo "the wineserver (process $server) does not serve $prefix"
  elif others=$(other_servers "$server") && [ -n "$others" ]; then
    echo "another wineserver serves $prefix beside ours (process $server): process $(echo $others)"
  fi
}

teardown() {
  holder=$(recorded_pid holder "$(cat "$state/holder.name" 2>/dev/null || echo '?')")
  server=$(recorded_pid wineserver wineserver)
  xvfb=$(recorded_pid xvfb Xvfb)
  [ -n "$holder" ] && end_pid "$holder"
  # A server a Wine program started for itself serves the prefix too: it goes as well.
  others=$(other_servers "$server")
  if [ -n "$server$others" ]; then
    # Ends every Wine process of this prefix, then the server itself.
    timeout 20 "$wineserver_bin" -k >/dev/null 2>&1 || true
    i=0
    while alive "$server" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    for pid in $server $others; do end_pid "$pid"; done
  fi
  [ -n "$xvfb" ] && end_pid "$xvfb"
  rm -f "$state/wineserver.pid" "$state/xvfb.pid" "$state/holder.pid" "$state/wineserver.start" "$state/xvfb.start" \
    "$state/holder.start" "$state/holder.name" "$state/env"
}

setup() {
  [ $# -ge 1 ] || die "setup: no desktop holder program given"
  holder_exe=$1
  [ -f "$holder_exe" ] || die "no such program: $holder_exe"
  mkdir -p "$state"
  teardown  # a run that was interrupted leaves its processes recorded here
  [ "${2:-}" = --keep-prefix ] || rm -rf "$prefix"
  mkdir -p "$prefix"
  command -v Xvfb >/dev/null 2>&1 || die "Xvfb is missing (apt-get install xvfb)"
  [ -x "$wine_bin" ] || die "wine64 is missing (apt-get install wine wine64)"

  # Our own display: Xvfb picks a free number and writes it to fd 3.
  rm -f "$state/display"
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 \
    3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
  record xvfb $!
  i=0
  while ! grep -q '[0-9]' "$state/display" 2>/dev/null; do
    [ $i -lt 100 ] && alive "$(cat "$state/xvfb.pid")" || { cat "$state/xvfb.log" >&2; die "Xvfb did not start"; }
    sleep 0.1; i=$((i + 1))
  done
  number=$(tr -dc '0-9' <"$state/display")
  display=:$number
  owns_display "$(cat "$state/xvfb.pid")" "$number" ||
    die "$(hand_over_fault) just after it started"

  # A persistent server for the prefix, started here so its id is known. No Wine
  # program starts before it serves the prefix: one that finds no server starts
  # one of its own, and the two race to name their folder in the prefix (Debian's
  # Wine keeps that name in PREFIX/wineserver); the loser may end, or both serve.
  setsid "$wineserver_bin" -f -p </dev/null >"$state/wineserver.log" 2>&1 &
  record wineserver $!
  i=0
  until serves_prefix "$(cat "$state/wineserver.pid")"; do
    [ $i -lt 300 ] && alive "$(cat "$state/wineserver.pid")" ||
      { cat "$state/wineserver.log" >&2; die "the prefix's wineserver (process $(cat "$state/wineserver.pid")) did not start serving $prefix"; }
    sleep 0.1; i=$((i + 1))
  done

  started=$(date +%s)
  # A loaded machine can make the first boot of a prefix fail; one more try is enough.
  if ! DISPLAY=$display "$wine_bin" wineboot -i </dev/null >"$state/wineboot.log" 2>&1; then
    say "wineboot -i failed once; trying again"
    sleep 2
    DISPLAY=$display "$wine_bin" wineboot -i </dev/null >>"$state/wineboot.log" 2>&1 ||
      { cat "$state/wineboot.log" >&2; die "wineboot -i failed"; }
  fi

  # Wine's automatic debugger can swallow a crashing program's exit code: point it
  # at a program that does not exist, so every crash ends the process non-zero.
  # Xvfb runs no window manager: unmanaged windows spare each hide or destroy a
  # two-second wait for one.
  cat >"$state/aedebug.reg" <<'EOF'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="C:\\quelvorant-no-debugger.exe %ld %ld"
"Auto"="1"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"="C:\\quelvorant-no-debugger.exe %ld %ld"
"Auto"="1"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
EOF
  DISPLAY=$display "$wine_bin" regedit /S "$(winepath_of "$state/aedebug.reg")" </dev/null \
    >>"$state/wineboot.log" 2>&1 || die "could not set the AeDebug entry"
  DISPLAY=$display "$wine_bin" reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger </dev/null 2>/dev/null | grep -q quelvorant-no-debugger ||
    die "the AeDebug entry did not take"

  # Two programs that start using the display together can stall for seconds
  # while Wine's desktop process starts: one program holds it open for the run.
  basename "$holder_exe" >"$state/holder.name"
  DISPLAY=$display setsid "$wine_bin" "$holder_exe" </dev/null >"$state/holder.log" 2>&1 &
  record holder $!
  i=0
  while ! grep -q 'desktop held' "$state/holder.log" 2>/dev/null; do
    [ $i -lt 300 ] && alive "$(cat "$state/holder.pid")" ||
      { cat "$state/holder.log" >&2; die "the desktop holder did not start"; }
    sleep 0.1; i=$((i + 1))
  done

  # Handed over only with its own X server and its own wineserver.
  fault=$(hand_over_fault)
  [ -z "$fault" ] || die "$fault (the prefix is not handed over)"
  printf 'DISPLAY=%s\n' "$display" >"$state/env"
  say "prefix $prefix ready on display $display in $(($(date +%s) - started)) s"
}

desktop() {
  holder=$(recorded_pid holder "$(cat "$state/holder.name" 2>/dev/null || echo '?')")
  [ -n "$holder" ] || die "no program holds the desktop"
  say "desktop held by process $holder"
}

# Z: maps the Unix root in a fresh prefix.
winepath_of() { printf 'Z:%s' "$1" | tr / '\\'; }

run() {
  [ $# -ge 1 ] || die "run: no program given"
  program=$1
  shift
  [ -f "$program" ] || die "no such program: $program"
  [ -f "$state/env" ] || die "no Wine prefix running in $state (run the wine_setup fixture first)"
  fault=$(hand_over_fault)
  [ -z "$fault" ] || die "$fault"
  display=$(sed -n 's/^DISPLAY=//p' "$state/env")
  name=$(basename "$program")
  # The heap's errors are always on: each test program validates every heap after
  # each test, and a validation that finds a block overwritten says so on that
  # channel only. Its warnings turn on the checking heap: a filler after each block
  # and in freed ones (held back before reuse), which those validations read, and
  # a warning for a free of a pointer no allocation returned or of a block already
  # freed (a destructor run on released storage), a fault even when nothing crashes.
  # QV_WINE_HEAP_CHECK=0 leaves the checking heap out for the few cases it slows
  # a hundredfold (it refills the whole free space behind each small block it
  # carves out); the tail filler alone costs little and stays, through the
  # program's global flag, so a write past a block is still seen.
  # (16 is the tail check's flag; a later checked run of the program has it anyway.)
  debug=$WINEDEBUG,err+heap
  if [ "${QV_WINE_HEAP_CHECK:-1}" = 0 ]; then
    "$wine_bin" reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\$name" \
      /v GlobalFlag /t REG_DWORD /d 16 /f </dev/null >/dev/null 2>&1 || die "could not set the heap's tail check for $name"
  else
    debug=$debug,warn+heap
  fi
  # GoogleTest creates the premature-exit file when its tests start and removes
  # it when they end; its XML report says how many tests ran.
  scratch=$(mktemp -d "$state/run.XXXXXX")
  # The program's stderr still reaches the caller, through a copy searched after.
  set +e
  { TEST_PREMATURE_EXIT_FILE=$(winepath_of "$scratch/running") GTEST_OUTPUT=xml:$(winepath_of "$scratch/report.xml") \
      WINEDEBUG=$debug DISPLAY=$display "$wine_bin" "$program" "$@" </dev/null 2>&1 1>&3 3>&-
    echo $? >"$scratch/code"
  } 3>&1 | tee "$scratch/stderr" >&2
  code=$(cat "$scratch/code")
  set -e
  heap=$(grep -E 'heap:(unsafe_block_from_ptr|validate_(free|used)_block|heap_validate)|err:heap' "$scratch/stderr" | head -5)
  if [ -n "$heap" ]; then
    say "$name: the heap reported a fault (exit code $code):"
    printf '%s\n' "$heap" | sed 's/^/wine-run:   /' >&2
    code=1
  elif [ $code != 0 ]; then
    say "$name exited with code $code"
  elif [ -e "$scratch/running" ]; then
    say "$name exited with code 0 before its tests had finished"; code=1
  elif ! grep -q '<testsuites tests="[1-9]' "$scratch/report.xml" 2>/dev/null; then
    say "$name ran no test"; code=1
  fi
  rm -rf "$scratch"
  exit $code
}

case $mode in
  setup) setup "$@" ;;
  run) run "$@" ;;
  desktop) desktop ;;
  teardown) teardown; [ "${QV_WINE_KEEP:-0}" = 1 ] || rm -rf "$prefix" ;;
  *) die "unknown mode $mode" ;;
esac
