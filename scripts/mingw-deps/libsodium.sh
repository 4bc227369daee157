#!/bin/sh
# Cross-builds libsodium (SHA-256 for model downloads, signatures for updates) as a
# static MinGW-w64 library into "${QV_DEPS_PREFIX:-$HOME/.cache/quelvorant/mingw}/libsodium",
# from Debian's source package of the version installed natively (libsodium-dev).
# A stamp keyed on this script's content and the versions makes a second run return at once.
#
#   scripts/mingw-deps/libsodium.sh [--force]
#
# Needs (Debian): libsodium-dev, dpkg-dev, g++-mingw-w64-x86-64-posix, make, autoconf,
# automake, libtool (Debian's source carries no generated configure script).
set -eu

prefix=${QV_DEPS_PREFIX:-"$HOME/.cache/quelvorant/mingw"}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
jobs=${QV_JOBS:-$(nproc)}
force=0
[ "${1:-}" = "--force" ] && force=1

say() { printf 'libsodium: %s\n' "$*"; }
die() { printf 'libsodium: error: %s\n' "$*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../deb-source.sh"

for tool in "$cc" "$host-ar" "$host-ranlib" dpkg-source dpkg-query apt-get make flock autoreconf libtoolize; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 ||
    die "missing $tool (apt-get install g++-mingw-w64-x86-64-posix dpkg-dev make autoconf automake libtool)"
done

mkdir -p "$prefix"
exec 9>"$prefix/.lock-libsodium"
flock 9

script_sum=$(cat "$0" "$here/../deb-source.sh" | sha256sum | cut -d' ' -f1)
compiler_version=$("$cc" -dumpfullversion 2>/dev/null || "$cc" -dumpversion)
version=$(dpkg-query -W -f='${source:Version}' libsodium-dev 2>/dev/null) ||
  die "libsodium-dev is not installed"
stamp_want="script=$script_sum libsodium=$version gcc=$compiler_version"
target=$prefix/libsodium

if [ $force = 0 ] && [ -f "$target/.stamp" ] && [ "$(cat "$target/.stamp")" = "$stamp_want" ] &&
   [ -f "$target/lib/libsodium.a" ] && [ -f "$target/include/sodium.h" ]; then
  say "libsodium $version for MinGW is up to date in $target"
  exit 0
fi

dsc=$(fetch_deb_source libsodium "$version")

work=$prefix/build-libsodium
rm -rf "$work"
mkdir -p "$work"
say "unpacking $(basename "$dsc")"
dpkg-source -q -x "$dsc" "$work/src" >/dev/null 2>&1 || dpkg-source -x "$dsc" "$work/src"

say "generating the configure script"
(cd "$work/src" && autoreconf -if >"$work/autoreconf.log" 2>&1) ||
  { tail -30 "$work/autoreconf.log"; die "autoreconf failed (log: $work/autoreconf.log)"; }

stage=$prefix/libsodium.new
rm -rf "$stage"
say "configuring libsodium for $host"
launcher=$(command -v ccache || true)
(cd "$work/src" &&
  CC="${launcher:+$launcher }$cc" AR=$host-ar RANLIB=$host-ranlib CFLAGS="-O2" \
  ./configure --prefix="$stage" --host=$host --enable-static --disable-shared \
    --disable-pie --disable-ssp --without-pthreads >"$work/configure.log" 2>&1) ||
  { tail -30 "$work/configure.log"; die "libsodium configure failed (log: $work/configure.log)"; }

# No AVX code at all, not even behind libsodium's run-time dispatch: the program
# must hold no instruction beyond the x86-64 baseline (scripts/check-no-avx.sh).
find "$work/src" -name Makefile -exec \
  sed -i 's/ -DHAVE_AVX\(2\|512F\)\{0,1\}INTRIN_H=1//g' {} +
grep -rqs -- '-DHAVE_AVX' "$work/src/src/libsodium/Makefile" && die "could not turn off libsodium's AVX code"

say "building libsodium with $jobs jobs"
(cd "$work/src" && make -j"$jobs" >"$work/make.log" 2>&1 && make install >>"$work/make.log" 2>&1) ||
  { tail -30 "$work/make.log"; die "libsodium build failed (log: $work/make.log)"; }

[ -f "$stage/lib/libsodium.a" ] || die "libsodium install lacks lib/libsodium.a"
printf '%s\n' "$stamp_want" >"$stage/.stamp"
rm -rf "$target"
mv "$stage" "$target"
rm -rf "$work"
say "libsodium $version for MinGW installed in $target"
