#!/bin/sh
# Checks that Windows programs hold no instruction beyond the x86-64 baseline the
# program is built for (no VEX or EVEX encoding: AVX, AVX2, F16C, FMA, AVX-512; no
# BMI1/BMI2), and that they do not import the speech library's DLL, whose AVX code
# may only be loaded after the processor check.
#
#   check-no-avx.sh PROGRAM.exe...          fails when any program has such code
#   check-no-avx.sh --expect LIBRARY.dll    fails when the library has none (a
#                                           check that the check itself sees them)
#
# Needs (Debian): binutils-mingw-w64-x86-64 (x86_64-w64-mingw32-objdump).
set -eu

objdump=${QV_OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null 2>&1 || { echo "check-no-avx: missing $objdump" >&2; exit 2; }

expect=0
if [ "${1:-}" = "--expect" ]; then expect=1; shift; fi
[ $# -ge 1 ] || { echo "usage: check-no-avx.sh [--expect] FILE..." >&2; exit 2; }

# Mnemonics: every VEX/EVEX instruction starts with "v" (verr and verw are old
# segment checks); BMI1 and BMI2 have their own names.
pattern='^(v[a-z0-9]+|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)$'

status=0
for file in "$@"; do
  found=$("$objdump" -d --no-show-raw-insn "$file" |
    awk -F'\t' 'NF >= 2 { split($2, words, " "); print words[1] }' |
    grep -Ev '^(verr|verw)$' | grep -E "$pattern" | sort | uniq -c | sort -rn || true)
  count=$(printf '%s' "$found" | grep -c . || true)
  name=$(basename "$file")
  if [ $expect = 1 ]; then
    if [ "$count" = 0 ]; then
      echo "check-no-avx: $name has no AVX instructions, but it should" >&2; status=1
    else
      echo "check-no-avx: $name has AVX code, as expected ($count kinds)"
    fi
    continue
  fi
  if [ "$count" != 0 ]; then
    echo "check-no-avx: $name holds instructions beyond the baseline:" >&2
    printf '%s\n' "$found" | head -20 >&2
    status=1
  fi
  if "$objdump" -p "$file" | grep -qi 'DLL Name: quelvorant_speech.dll'; then
    echo "check-no-avx: $name imports quelvorant_speech.dll instead of loading it after the check" >&2
    status=1
  fi
  [ $status = 0 ] && echo "check-no-avx: $name is clean"
done
exit $status
