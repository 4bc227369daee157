#!/bin/sh
# Download throughput on one 200 MB file from the loopback HTTPS server, best of
# five each: the program's download (WinHTTP under Wine, with the SHA-256 and the
# part file) against the same client's bare read of the same bytes and against
# curl. Prints the two ratios.
#
#   bench/download_bench.sh BUILD_DIR      (the Windows build tree)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: download_bench.sh WINDOWS_BUILD_DIR}" && pwd)
bench=$build/bench/download_bench.exe
[ -f "$bench" ] || { echo "missing $bench: build the Windows tree first" >&2; exit 2; }
state=$build/bench-download-wine
trap '"$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT INT TERM
"$here/../scripts/wine-run.sh" setup "$state" "$build/platform/wine_check/wine_desktop_holder.exe" >/dev/null 2>&1
display=$(sed -n 's/^DISPLAY=//p' "$state/env")

WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" DISPLAY="$display" \
/usr/bin/python3 "$here/../engine/testing/https_server.py" --payload-bytes 209715200 -- sh -c '
  set -eu
  out=$(mktemp -d)
  best=""
  for run in 1 2 3 4 5; do
    t=$(curl -sk -o "$out/curl.bin" -w "%{time_total}" "https://127.0.0.1:$QV_TEST_HTTPS_PORT/ok/model.bin")
    best=$(printf "%s\n%s\n" "$t" "$best" | grep . | sort -g | head -1)
  done
  echo "$QV_TEST_PAYLOAD_SHA256  $out/curl.bin" | sha256sum -c --quiet
  rm -rf "$out"
  report=$("$1" "$2")
  raw=$(printf "%s\n" "$report" | sed -n "s/^raw_read_seconds //p")
  ours=$(printf "%s\n" "$report" | sed -n "s/^quelvorant_seconds //p")
  hash=$(printf "%s\n" "$report" | sed -n "s/^hash_seconds //p")
  [ -n "$ours" ] && [ -n "$raw" ] || exit 1
  awk -v b="$QV_TEST_PAYLOAD_BYTES" -v c="$best" -v r="$raw" -v q="$ours" -v h="$hash" "BEGIN {
    printf \"curl:                 %7.1f MB/s (%.3f s)\n\", b / c / 1e6, c
    printf \"WinHTTP read alone:   %7.1f MB/s (%.3f s)\n\", b / r / 1e6, r
    printf \"quelvorant download:  %7.1f MB/s (%.3f s)\n\", b / q / 1e6, q
    printf \"SHA-256 alone:        %7.1f MB/s (%.3f s)\n\", b / h / 1e6, h
    printf \"ratio (download / read alone): %.2f\n\", r / q
    printf \"ratio (download / curl):       %.2f\n\", c / q
  }"
' sh "${QV_WINE:-/usr/lib/wine/wine64}" "$bench"
