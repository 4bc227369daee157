#!/bin/sh
# Cross-builds the third-party libraries the Windows tree links statically into
# QV_DEPS_PREFIX (default "$HOME/.cache/quelvorant/mingw"), outside the source tree.
# ICU 72 comes from Debian's source package, its data reduced to what the program
# uses. A stamp keyed on this script's content makes a second run return at once.
#
#   scripts/build-mingw-deps.sh [--force]
#
# Needs (Debian): dpkg-dev, icu-devtools, g++-mingw-w64-x86-64-posix, make, xz-utils.
# Adding the deb-src entry and refreshing its lists needs root (or sudo).
set -eu

prefix=${QV_DEPS_PREFIX:-"$HOME/.cache/quelvorant/mingw"}
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=${QV_JOBS:-$(nproc)}
force=0
[ "${1:-}" = "--force" ] && force=1

say() { printf 'build-mingw-deps: %s\n' "$*"; }
die() { printf 'build-mingw-deps: error: %s\n' "$*" >&2; exit 1; }
. "$(dirname "$0")/deb-source.sh"

for tool in "$cc" "$cxx" "$host-ar" "$host-ranlib" icupkg genccode dpkg-source dpkg-query apt-get make flock; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 ||
    die "missing $tool (apt-get install g++-mingw-w64-x86-64-posix icu-devtools dpkg-dev make xz-utils)"
done

# ICU data kept in the Windows build. Case mapping, NFC/NFD, the general and binary
# properties (regex \p{...}) are compiled into the ICU code; the rest is loaded from
# the data archive: the grapheme and word break rules (word.brk backs titlecasing and
# the Unicode word-boundary mode of regex), the emoji and layout properties.
icu_keep="
brkitr/res_index.res
brkitr/root.res
brkitr/char.brk
brkitr/word.brk
uemoji.icu
ulayout.icu
"

mkdir -p "$prefix"
exec 9>"$prefix/.lock"
flock 9

script_sum=$(cat "$0" "$(dirname "$0")/deb-source.sh" | sha256sum | cut -d' ' -f1)
compiler_version=$("$cxx" -dumpfullversion 2>/dev/null || "$cxx" -dumpversion)
# The ICU sources must match the installed tools that handle their data.
icu_version=$(dpkg-query -W -f='${source:Version}' icu-devtools 2>/dev/null) ||
  die "icu-devtools is not installed"
stamp_want="script=$script_sum icu=$icu_version gcc=$compiler_version"
icu_prefix=$prefix/icu

if [ $force = 0 ] && [ -f "$icu_prefix/.stamp" ] && [ "$(cat "$icu_prefix/.stamp")" = "$stamp_want" ] &&
   [ -f "$icu_prefix/lib/libsicuuc.a" ] && [ -f "$icu_prefix/lib/libsicudt.a" ]; then
  say "ICU $icu_version for MinGW is up to date in $icu_prefix"
  exit 0
fi

dsc=$(fetch_deb_source icu "$icu_version")

work=$prefix/build/icu
rm -rf "$work"
mkdir -p "$work"
say "unpacking $(basename "$dsc")"
dpkg-source -q -x "$dsc" "$work/icu" >/dev/null 2>&1 || dpkg-source -x "$dsc" "$work/icu"
icu_src=$work/icu/source
grep -q '^PACKAGE_VERSION=.72\.' "$icu_src/configure" || die "the icu source package is not ICU 72"

# --- cross build --------------------------------------------------------------------

# configure wants a native ICU build tree; Debian's icu-devtools stand in for its bin/.
cross=$work/native
mkdir -p "$cross/bin" "$cross/config"
for f in /usr/bin/derb /usr/bin/genbrk /usr/bin/gencfu /usr/bin/gencnval /usr/bin/gendict \
         /usr/bin/genrb /usr/bin/makeconv /usr/bin/pkgdata /usr/sbin/genccode /usr/sbin/gencmn \
         /usr/sbin/gennorm2 /usr/sbin/gensprep /usr/sbin/icupkg; do
  [ -e "$f" ] && ln -sf "$f" "$cross/bin/"
done
cat >"$cross/config/icucross.mk" <<'EOF'
CROSS_ICU_VERSION=72.1
TOOLEXEEXT=
TOOLBINDIR=$(cross_buildroot)/bin
TOOLLIBDIR=/usr/lib/x86_64-linux-gnu
INVOKE=
PKGDATA_INVOKE=
EOF
: >"$cross/config/icucross.inc"

stage=$prefix/icu.new
rm -rf "$stage"
mkdir -p "$work/build"
say "configuring ICU for $host"
# ccache makes a rebuild after a change to this script quick.
launcher=$(command -v ccache || true)
# char strings are UTF-8 in this program; without this ICU would convert them from
# the ANSI code page, which needs converter data the reduced archive leaves out.
(cd "$work/build" &&
  CC="${launcher:+$launcher }$cc" CXX="${launcher:+$launcher }$cxx" AR=$host-ar RANLIB=$host-ranlib \
  CPPFLAGS="-DU_CHARSET_IS_UTF8=1" CFLAGS="-O2" CXXFLAGS="-O2 -std=c++17" \
  "$icu_src/configure" --prefix="$stage" --host=$host \
    --enable-static --disable-shared --with-data-packaging=static \
    --disable-tools --disable-tests --disable-samples --disable-extras \
    --disable-layoutex --disable-icuio \
    --with-cross-build="$cross" >"$work/configure.log" 2>&1) ||
  { tail -30 "$work/configure.log"; die "ICU configure failed (log: $work/configure.log)"; }

say "building ICU with $jobs jobs"
# The full data build (31 MB) is skipped: the data library is made below from the
# reduced item list and replaces the stub that stubdata installs.
# DEPS= skips a preprocessor pass per source that only serves incremental rebuilds.
(cd "$work/build" && make -j"$jobs" SUBDIRS="stubdata common i18n" DEPS= >"$work/make.log" 2>&1 &&
  make SUBDIRS="stubdata common i18n" DEPS= install >>"$work/make.log" 2>&1) ||
  { tail -30 "$work/make.log"; die "ICU build failed (log: $work/make.log)"; }

# --- reduced data ---------------------------------------------------------------------

data_in=$icu_src/data/in/icudt72l.dat
[ -f "$data_in" ] || die "missing $data_in"
data=$work/data
mkdir -p "$data"
printf '%s\n' $icu_keep >"$data/keep.txt"
icupkg -l "$data_in" | sort >"$data/all.txt"
sort "$data/keep.txt" | comm -23 "$data/all.txt" - >"$data/remove.txt"
missing=$(sort "$data/keep.txt" | comm -13 "$data/all.txt" -)
[ -z "$missing" ] || die "ICU data lacks: $missing"
# brkitr/root.res names every break rule and dictionary; only those kept are opened.
icupkg --ignore-deps -r "$data/remove.txt" "$data_in" "$data/icudt72l.dat"
say "ICU data reduced to: $(icupkg --ignore-deps -l "$data/icudt72l.dat" | tr '\n' ' ')"
genccode -q -a gcc-mingw64 -e icudt72 --skip-dll-export -d "$data" "$data/icudt72l.dat"
"$cc" -c -o "$data/icudt72l_dat.o" "$data/icudt72l_dat.S"
rm -f "$stage/lib/libsicudt.a"
"$host-ar" rcs "$stage/lib/libsicudt.a" "$data/icudt72l_dat.o"
# Kept for inspection: icupkg -l "$icu_prefix/share/icu/icudt72l.dat"
mkdir -p "$stage/share/icu"
cp "$data/icudt72l.dat" "$stage/share/icu/icudt72l.dat"

for lib in libsicuuc.a libsicuin.a libsicudt.a; do
  [ -f "$stage/lib/$lib" ] || die "ICU install lacks lib/$lib"
done
printf '%s\n' "$stamp_want" >"$stage/.stamp"
rm -rf "$icu_prefix"
mv "$stage" "$icu_prefix"
rm -rf "$prefix/build"
say "ICU $icu_version for MinGW installed in $icu_prefix ($(du -sh "$icu_prefix/lib" | cut -f1) of libraries)"
