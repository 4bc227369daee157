#!/bin/sh
# Download throughput of the program (WinHTTP under Wine, with the SHA-256 and
# the part file) against curl on the same 200 MB file from the same loopback
# HTTPS server, best of three each.
#
#   bench/download_bench.sh BUILD_DIR      (the Windows build tree)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: download_bench.sh WINDOWS_BUILD_DIR}" && pwd)
bench=$build/bench/download_bench.exe
[ -f "$bench" ] || { echo "missing $bench: build the Windows tree first" >&2; exit 2; }
state=$build/bench-wine
"$here/../scripts/wine-run.sh" setup "$state" >/dev/null
trap '"$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT

/usr/bin/python3 "$here/../engine/testing/https_server.py" --payload-bytes 209715200 -- sh -c '
  set -eu
  out=$(mktemp -d)
  best=""
  for run in 1 2 3; do
    t=$(curl -sk -o "$out/curl.bin" -w "%{time_total}" "https://127.0.0.1:$QV_TEST_HTTPS_PORT/ok/model.bin")
    best=$(printf "%s\n%s\n" "$t" "$best" | grep . | sort -g | head -1)
  done
  echo "$QV_TEST_PAYLOAD_SHA256  $out/curl.bin" | sha256sum -c --quiet
  rm -rf "$out"
  report=$("$1" run "$2" "$3")
  ours=$(printf "%s\n" "$report" | sed -n "s/^quelvorant_seconds //p")
  hash=$(printf "%s\n" "$report" | sed -n "s/^hash_seconds //p")
  [ -n "$ours" ] || exit 1
  awk -v b="$QV_TEST_PAYLOAD_BYTES" -v c="$best" -v q="$ours" -v h="$hash" "BEGIN {
    printf \"curl:       %.1f MB/s (%.3f s)\n\", b / c / 1e6, c
    printf \"quelvorant: %.1f MB/s (%.3f s)\n\", b / q / 1e6, q
    printf \"  of which SHA-256 alone would take %.3f s (%.1f MB/s)\n\", h, b / h / 1e6
    printf \"ratio (quelvorant / curl): %.2f\n\", c / q
  }"
' sh "$here/../scripts/wine-run.sh" "$state" "$bench"
