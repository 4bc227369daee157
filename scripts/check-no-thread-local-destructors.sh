#!/bin/sh
# Checks that Windows binaries register no destructor for a thread-local object.
# The static MinGW runtime frees a thread's thread-local storage before such
# destructors run, so each one frees a pointer read from freed memory when its
# thread ends. A thread_local with a non-trivial destructor makes the compiler
# call __cxa_thread_atexit, which then appears in the linked binary.
#
#   check-no-thread-local-destructors.sh FILE...            fails when any file links it
#   check-no-thread-local-destructors.sh --expect FILE...   fails when a file does not
#                                                           (the check's own test)
#
# A file that is missing, or has no symbol table to look in, fails either way.
# Needs (Debian): binutils-mingw-w64-x86-64 (x86_64-w64-mingw32-nm).
set -eu

nm=${QV_NM:-x86_64-w64-mingw32-nm}
command -v "$nm" >/dev/null 2>&1 || { echo "check-no-thread-local-destructors: missing $nm" >&2; exit 2; }

expect=0
if [ "${1:-}" = "--expect" ]; then expect=1; shift; fi
[ $# -ge 1 ] || { echo "usage: check-no-thread-local-destructors.sh [--expect] FILE..." >&2; exit 2; }

symbols=$(mktemp)
trap 'rm -f "$symbols"' EXIT

status=0
for file in "$@"; do
  name=$(basename "$file")
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "check-no-thread-local-destructors: $file does not exist or cannot be read" >&2; status=1; continue
  fi
  if ! "$nm" "$file" >"$symbols" 2>/dev/null || [ ! -s "$symbols" ]; then
    echo "check-no-thread-local-destructors: $name has no symbol table to check (stripped?)" >&2; status=1; continue
  fi
  # Defined or imported, with or without the underscore of 32-bit names.
  found=$(awk '{ print $NF }' "$symbols" |
    grep -E '^(__imp_)?_{0,1}__(cxa_thread_atexit|cxa_thread_atexit_impl|mingw_cxa_thread_atexit)$' | sort -u || true)
  if [ $expect = 1 ]; then
    if [ -z "$found" ]; then
      echo "check-no-thread-local-destructors: $name registers no thread-local destructor, but it should" >&2
      status=1
    else
      echo "check-no-thread-local-destructors: $name registers thread-local destructors, as expected"
    fi
  elif [ -n "$found" ]; then
    echo "check-no-thread-local-destructors: $name links $(echo $found): some thread_local object has a destructor" >&2
    status=1
  else
    echo "check-no-thread-local-destructors: $name is clean"
  fi
done
exit $status
