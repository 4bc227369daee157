#!/usr/bin/env bash
# Makes a release: builds the Windows program and its installer with the maker's
# update key, signs the installer with minisign, and writes the feed's latest.json.
#
#   scripts/release.sh [--installer FILE] [--out DIR] SECRET_KEY PUBLIC_KEY BASE_URL [NOTES_FILE]
#
# SECRET_KEY and PUBLIC_KEY are the maker's minisign key files (minisign -G); the
# secret one never enters the repository. BASE_URL is the https address the
# installer will be served from. Everything goes to build/release/ (or DIR): the
# installer, its .minisig and latest.json, to upload side by side (latest.json at
# the update endpoint, "…/windows/latest.json").
#
# --installer FILE signs an installer built before instead of building one; it
# must come from a build made with PUBLIC_KEY (the tests use it to sign the test
# tree's installer with a key made for the run), and its version resource must
# name the version in CMakeLists.txt.
#
# Before installing dependencies and building, the key pair signs and verifies a
# probe: a password-protected key asks for its password there and again to sign.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: release.sh [--installer FILE] [--out DIR] SECRET_KEY PUBLIC_KEY BASE_URL [NOTES_FILE]"
built='' out=$top/build/release
while [ $# -gt 0 ]; do
  case $1 in
    --installer) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; built=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; out=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
secret=$1 public=$2 base=${3%/} notes_file=${4:-}
case $base in https://*) ;; *) echo "release.sh: BASE_URL must start with https://" >&2; exit 2 ;; esac
[ -z "$built" ] || [ -f "$built" ] || { echo "release.sh: no installer at $built" >&2; exit 2; }

# A minisign key file: a comment line, then BYTES in base64 that begin with "Ed".
is_key() {  # FILE BYTES
  local line
  line=$(sed -n 2p "$1" 2>/dev/null) || return 1
  [ "$(printf %s "$line" | base64 -d 2>/dev/null | head -c 2)" = Ed ] &&
    [ "$(printf %s "$line" | base64 -d 2>/dev/null | wc -c)" -eq "$2" ]
}
is_key "$secret" 158 || { echo "release.sh: $secret is missing or not a minisign secret key" >&2; exit 2; }
is_key "$public" 42 || { echo "release.sh: $public is missing or not a minisign public key" >&2; exit 2; }

# A wrong password or a key of another pair shows here, not after the build.
check_pair() {
  local probe
  probe=$(mktemp -d)
  printf 'key check\n' > "$probe/probe"
  if ! minisign -S -s "$secret" -m "$probe/probe" -x "$probe/probe.minisig" ||
    ! minisign -V -p "$public" -m "$probe/probe" -x "$probe/probe.minisig" >/dev/null; then
    rm -rf "$probe"
    echo "release.sh: $secret does not sign for $public" >&2
    exit 2
  fi
  rm -rf "$probe"
}

# The version an installer names in its version resource ("ProductVersion"), or nothing.
installer_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
u16 = lambda at: struct.unpack_from("<H", data, at)[0]
u32 = lambda at: struct.unpack_from("<I", data, at)[0]
try:
    pe = u32(0x3C)
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        sys.exit()
    sections, optional = u16(pe + 6), pe + 24
    table = optional + u16(pe + 20)
    directories = optional + (112 if u16(optional) == 0x20B else 96)

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(rva)

    base = offset(u32(directories + 2 * 8))  # the resource directory

    def entry(directory, wanted=None):  # a directory's entry with id `wanted`, or its first
        for i in range(u16(base + directory + 12) + u16(base + directory + 14)):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            if wanted is None or name == wanted:
                return target & 0x7FFFFFFF
        raise ValueError(wanted)

    address, size = struct.unpack_from("<II", data, base + entry(entry(entry(0, 16))))  # RT_VERSION
    info = data[offset(address):offset(address) + size]
    key = "ProductVersion\0".encode("utf-16-le")
    at = info.index(key) + len(key)
    at += -at % 4  # the value starts on a 32-bit boundary
    value = info[at:len(info) - (len(info) - at) % 2].decode("utf-16-le")
    print(value.split("\0")[0])
except (struct.error, ValueError, UnicodeDecodeError):
    pass
PY
}

version=$(sed -n 's/^project(quelvorant VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
name=quelvorant-setup-$version.exe
if [ -z "$built" ]; then
  # minisign may come with the dependencies: then the pair is checked right after them.
  minisign -v >/dev/null 2>&1 && check_pair && checked=1
  "$top/scripts/install-deps.sh"
  [ -n "${checked:-}" ] || check_pair
  key=$(base64 -w0 < "$public")
  cmake -S "$top" -B "$top/build/release-windows" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-toolchain.cmake" -DQV_UPDATE_PUBLIC_KEY="$key" >/dev/null
  cmake --build "$top/build/release-windows" -j "$(nproc)" --target quelvorant_installer
  built=$top/build/release-windows/$name
fi
# The signature binds the installer to a version: it must be the installer's own.
made=$(installer_version "$built")
if [ -z "$made" ]; then
  echo "release.sh: $built names no version: not a Quelvorant installer" >&2
  exit 2
elif [ "$made" != "$version" ]; then
  echo "release.sh: $built is the installer of $made, but CMakeLists.txt is at $version" >&2
  exit 2
fi
mkdir -p "$out"
cp "$built" "$out/$name"
# The trusted comment names the version: the updater refuses a signature made for another.
minisign -S -s "$secret" -m "$out/$name" -x "$out/$name.minisig" -t "version:$version file:$name"
minisign -V -p "$public" -m "$out/$name" -x "$out/$name.minisig" >/dev/null

python3 - "$out" "$version" "$base/$name" "$out/$name.minisig" "$notes_file" <<'PY'
import base64, datetime, json, sys
out, version, url, sig, notes_file = sys.argv[1:6]
notes = open(notes_file, encoding="utf-8").read() if notes_file else None
manifest = {
    "version": version,
    "notes": notes,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"windows-x86_64": {"url": url, "signature": base64.b64encode(open(sig, "rb").read()).decode()}},
}
with open(f"{out}/latest.json", "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
PY
echo "release.sh: $out/$name, $out/$name.minisig and $out/latest.json are ready"
