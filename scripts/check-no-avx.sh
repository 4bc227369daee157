#!/bin/sh
# Checks that Windows programs hold no instruction beyond the x86-64 baseline the
# program is built for (no VEX or EVEX encoding: AVX, AVX2, F16C, FMA, AVX-VNNI,
# AVX-512 and its mask registers; no BMI1/BMI2), and that they do not import the
# speech library's DLL, whose AVX code may only be loaded after the processor check.
#
#   check-no-avx.sh PROGRAM.exe...          fails when any program has such code
#   check-no-avx.sh --expect LIBRARY.dll    fails when the library has none (a
#                                           check that the check itself sees them)
#
# A file that is missing or that objdump cannot read fails either way.
# Needs (Debian): binutils-mingw-w64-x86-64 (x86_64-w64-mingw32-objdump).
set -eu

objdump=${QV_OBJDUMP:-x86_64-w64-mingw32-objdump}
command -v "$objdump" >/dev/null 2>&1 || { echo "check-no-avx: missing $objdump" >&2; exit 2; }

expect=0
if [ "${1:-}" = "--expect" ]; then expect=1; shift; fi
[ $# -ge 1 ] || { echo "usage: check-no-avx.sh [--expect] FILE..." >&2; exit 2; }

# Every VEX/EVEX instruction starts with "v" (verr and verw are old segment
# checks), the AVX-512 mask instructions with "k"; objdump writes "{vex}" or
# "{evex}" before an instruction whose usual name does not tell the encoding
# (AVX-VNNI's vpdpbusd). BMI1 and BMI2 have their own names.
pattern='^(\{(vex|vex2|vex3|evex)\}|v[a-z0-9]+|k(add|andn?|mov|not|ortest|or|shift[lr]|test|unpck[bwd][wdq]|xnor|xor)[bwdq]?|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)$'

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT

status=0
for file in "$@"; do
  name=$(basename "$file")
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "check-no-avx: $file does not exist or cannot be read" >&2; status=1; continue
  fi
  if ! "$objdump" -d --no-show-raw-insn "$file" >"$listing"; then
    echo "check-no-avx: objdump could not disassemble $name" >&2; status=1; continue
  fi
  # The instruction text is the second tab-separated field; its prefixes and
  # mnemonic are the words before the operands (which start with %, $, *, a
  # digit, "<" or "(").
  found=$(awk -F'\t' 'NF >= 2 {
      n = split($2, words, " ")
      for (i = 1; i <= n; i++) { if (words[i] !~ /^[a-z{]/ || words[i] ~ /:/) break; print words[i] }
    }' "$listing" |
    grep -Ev '^(verr|verw)$' | grep -E "$pattern" | sort | uniq -c | sort -rn || true)
  count=$(printf '%s' "$found" | grep -c . || true)
  if [ $expect = 1 ]; then
    if [ "$count" = 0 ]; then
      echo "check-no-avx: $name has no AVX instructions, but it should" >&2; status=1
    else
      echo "check-no-avx: $name has AVX code, as expected ($count kinds)"
    fi
    continue
  fi
  clean=1
  if [ "$count" != 0 ]; then
    echo "check-no-avx: $name holds instructions beyond the baseline:" >&2
    printf '%s\n' "$found" | head -20 >&2
    clean=0
  fi
  if "$objdump" -p "$file" | grep -qi 'DLL Name: quelvorant_speech.dll'; then
    echo "check-no-avx: $name imports quelvorant_speech.dll instead of loading it after the check" >&2
    clean=0
  fi
  if [ $clean = 1 ]; then echo "check-no-avx: $name is clean"; else status=1; fi
done
exit $status
