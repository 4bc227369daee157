#!/bin/sh
# Shared by the MinGW dependency scripts: Debian source packages of the exact
# versions installed natively, fetched once into "$prefix/src".
#
#   . scripts/deb-source.sh
#   dsc=$(fetch_deb_source PACKAGE VERSION)   # the .dsc path; unpack with dpkg-source -x
#
# The caller defines say() and die() and sets $prefix.

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else die "needs root for: $*"
  fi
}

has_deb_src() {
  grep -rqsE '^[[:space:]]*(Types:.*deb-src|deb-src[[:space:]])' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

add_deb_src() {
  # Mirror the Debian archive entries already configured, as deb-src.
  list=/etc/apt/sources.list.d/quelvorant-deb-src.sources
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
      { types = ""; uris = ""; keep = 1; body = ""
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^#/) continue
          if (line ~ /^Types:/) { types = line; continue }
          if (line ~ /^URIs:/) uris = line
          if (line ~ /^Enabled:[ \t]*[Nn]o/) keep = 0
          body = body line "\n"
        }
        if (keep && types ~ /[ \t]deb([ \t]|$)/ && uris ~ /debian/)
          printf "Types: deb-src\n%s\n", body
      }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >"$tmp.list"
  fi
  if [ -s "$tmp" ]; then
    say "adding deb-src entries in $list"
    as_root install -m 644 "$tmp" "$list"
    as_root apt-get update -qq -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0
  elif [ -s "$tmp.list" ]; then
    list=/etc/apt/sources.list.d/quelvorant-deb-src.list
    say "adding deb-src entries in $list"
    as_root install -m 644 "$tmp.list" "$list"
    as_root apt-get update -qq -o Dir::Etc::sourcelist="$list" -o Dir::Etc::sourceparts=- \
      -o APT::Get::List-Cleanup=0
  else
    rm -f "$tmp" "$tmp.list"
    die "no Debian archive entry found in /etc/apt to derive a deb-src entry from"
  fi
  rm -f "$tmp" "$tmp.list"
}

# --only-source: a source package named like a binary package (brotli) would
# otherwise be looked up through the binary, whose newest source may not be served.
fetch_deb_source() {
  _pkg=$1
  _version=$2
  _src_dir=$prefix/src
  mkdir -p "$_src_dir"
  _dsc=$_src_dir/${_pkg}_$(printf '%s' "$_version" | sed 's/^[0-9]*://').dsc
  if [ ! -f "$_dsc" ]; then
    has_deb_src || add_deb_src >&2
    if ! apt-cache showsrc "$_pkg" 2>/dev/null | grep -qxF "Version: $_version"; then
      as_root apt-get update -qq >&2
    fi
    say "downloading the $_pkg $_version source package" >&2
    (cd "$_src_dir" && apt-get source -qq --download-only --only-source "$_pkg=$_version" 2>&1 |
      grep -v 'unsandboxed as root' >&2 || true)
    [ -f "$_dsc" ] || die "apt-get source did not produce $_dsc"
  fi
  printf '%s\n' "$_dsc"
}
