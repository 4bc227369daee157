#!/bin/sh
# The recording pill's cost in Chromium (see pill_bench.mjs), against the native
# build's page_test_host and the pages built into it.
#
#   bench/pill_bench.sh [BUILD_DIR] [SECONDS]      (default build/native, 10 s per scenario)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/native}" && pwd)
host=$build/app/assets/page_test_host
[ -x "$host" ] || { echo "missing $host: build the native tree's page_test_host first" >&2; exit 2; }
QV_PAGE_TEST_HOST=$host exec node "$here/pill_bench.mjs" "${2:-10}"
