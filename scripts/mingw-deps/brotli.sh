#!/bin/sh
# Cross-builds Brotli's decoder (libbrotlicommon, libbrotlidec) as static MinGW-w64
# libraries from Debian's source package of the natively installed libbrotli-dev,
# into "${QV_DEPS_PREFIX:-$HOME/.cache/quelvorant/mingw}/brotli". The encoder is not
# built: the pages are compressed at build time by Node.js.
#
#   scripts/mingw-deps/brotli.sh [--force]
#
# Needs (Debian): dpkg-dev, libbrotli-dev, gcc-mingw-w64-x86-64-posix.
set -eu

prefix=${QV_DEPS_PREFIX:-"$HOME/.cache/quelvorant/mingw"}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
force=0
[ "${1:-}" = "--force" ] && force=1

say() { printf 'brotli: %s\n' "$*"; }
die() { printf 'brotli: error: %s\n' "$*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../deb-source.sh"

for tool in "$cc" "$host-ar" "$host-ranlib" dpkg-source dpkg-query apt-get flock; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 || die "missing $tool (apt-get install gcc-mingw-w64-x86-64-posix dpkg-dev)"
done

mkdir -p "$prefix"
exec 9>"$prefix/.lock.brotli"
flock 9

script_sum=$(cat "$0" "$here/../deb-source.sh" | sha256sum | cut -d' ' -f1)
compiler_version=$("$cc" -dumpfullversion 2>/dev/null || "$cc" -dumpversion)
version=$(dpkg-query -W -f='${source:Version}' libbrotli-dev 2>/dev/null) || die "libbrotli-dev is not installed"
stamp_want="script=$script_sum brotli=$version gcc=$compiler_version"
out=$prefix/brotli

if [ $force = 0 ] && [ -f "$out/.stamp" ] && [ "$(cat "$out/.stamp")" = "$stamp_want" ] &&
   [ -f "$out/lib/libbrotlidec.a" ] && [ -f "$out/lib/libbrotlicommon.a" ]; then
  say "Brotli $version for MinGW is up to date in $out"
  exit 0
fi

dsc=$(fetch_deb_source brotli "$version")
work=$prefix/build/brotli
rm -rf "$work"
mkdir -p "$work"
say "unpacking $(basename "$dsc")"
dpkg-source -q -x "$dsc" "$work/src" >/dev/null 2>&1 || dpkg-source -x "$dsc" "$work/src"
src=$work/src/c
[ -f "$src/include/brotli/decode.h" ] || die "the brotli source package has no c/include/brotli/decode.h"

stage=$prefix/brotli.new
rm -rf "$stage"
mkdir -p "$stage/lib" "$stage/include/brotli" "$work/obj/common" "$work/obj/dec"
launcher=$(command -v ccache || true)
for part in common dec; do
  for f in "$src/$part"/*.c; do
    ${launcher:+$launcher} "$cc" -O2 -I"$src/include" -c "$f" -o "$work/obj/$part/$(basename "$f" .c).o" ||
      die "compiling $f failed"
  done
  "$host-ar" rcs "$stage/lib/libbrotli$part.a" "$work/obj/$part"/*.o
done
cp "$src/include/brotli"/*.h "$stage/include/brotli/"
printf '%s\n' "$stamp_want" >"$stage/.stamp"
rm -rf "$out"
mv "$stage" "$out"
rm -rf "$work"
say "Brotli $version decoder for MinGW installed in $out"
