#!/bin/sh
# Cross-builds kissfft (float, real and complex transforms) for MinGW-w64 from
# Debian's source package of the natively installed libkissfft-dev, as a static
# library in "${QV_DEPS_PREFIX:-$HOME/.cache/quelvorant/mingw}/kissfft".
# A stamp keyed on this script, the version and the compiler makes a second run
# return at once.
#
# Needs (Debian): libkissfft-dev, dpkg-dev, g++-mingw-w64-x86-64-posix.
set -eu

prefix=${QV_DEPS_PREFIX:-"$HOME/.cache/quelvorant/mingw"}
host=x86_64-w64-mingw32
cc=$host-gcc-posix

say() { printf 'mingw-deps/kissfft: %s\n' "$*"; }
die() { printf 'mingw-deps/kissfft: error: %s\n' "$*" >&2; exit 1; }
. "$(dirname "$0")/../deb-source.sh"

for tool in "$cc" "$host-ar" dpkg-source dpkg-query apt-get flock; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 ||
    die "missing $tool (apt-get install g++-mingw-w64-x86-64-posix dpkg-dev)"
done

mkdir -p "$prefix"
exec 9>"$prefix/.kissfft.lock"
flock 9

version=$(dpkg-query -W -f='${source:Version}' libkissfft-dev 2>/dev/null) ||
  die "libkissfft-dev is not installed"
script_sum=$(cat "$0" "$(dirname "$0")/../deb-source.sh" | sha256sum | cut -d' ' -f1)
compiler_version=$("$cc" -dumpfullversion 2>/dev/null || "$cc" -dumpversion)
stamp_want="script=$script_sum kissfft=$version gcc=$compiler_version"
out=$prefix/kissfft

if [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp_want" ] &&
   [ -f "$out/lib/libkissfft-float.a" ]; then
  say "kissfft $version for MinGW is up to date in $out"
  exit 0
fi

dsc=$(fetch_deb_source kissfft "$version")
work=$prefix/build/kissfft
rm -rf "$work"
mkdir -p "$work"
say "unpacking $(basename "$dsc")"
dpkg-source -q -x "$dsc" "$work/src" >/dev/null 2>&1 || dpkg-source -x "$dsc" "$work/src"
src=$work/src
[ -f "$src/kiss_fft.c" ] && [ -f "$src/kiss_fftr.c" ] || die "the kissfft source lacks kiss_fft.c or kiss_fftr.c"

stage=$prefix/kissfft.new
rm -rf "$stage"
mkdir -p "$stage/lib" "$stage/include/kissfft"
# Only the two transforms the program uses; float samples, a static library.
for f in kiss_fft kiss_fftr; do
  "$cc" -O2 -Dkiss_fft_scalar=float -I"$src" -c "$src/$f.c" -o "$work/$f.o" ||
    die "compiling $f.c failed"
done
"$host-ar" rcs "$stage/lib/libkissfft-float.a" "$work/kiss_fft.o" "$work/kiss_fftr.o"
cp "$src/kiss_fft.h" "$src/kiss_fftr.h" "$stage/include/kissfft/"
[ -f "$src/COPYING" ] && cp "$src/COPYING" "$stage/"

printf '%s\n' "$stamp_want" >"$stage/.stamp"
rm -rf "$out"
mv "$stage" "$out"
rm -rf "$work"
say "kissfft $version for MinGW installed in $out"
