#!/bin/sh
# The download command from `download_model` to "download-finished" against the
# HTTP client's raw read of the same 200 MB file from the loopback HTTPS server,
# under Wine, and the progress events per second.
#
#   bench/model_download_bench.sh BUILD_DIR      (the Windows build tree)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: model_download_bench.sh WINDOWS_BUILD_DIR}" && pwd)
bench=$build/bench/model_download_bench.exe
[ -f "$bench" ] || { echo "missing $bench: build the Windows tree first" >&2; exit 2; }
state=$build/bench-wine-models
"$here/../scripts/wine-run.sh" setup "$state" "$build/platform/wine_check/wine_desktop_holder.exe" >/dev/null
trap '"$here/../scripts/wine-run.sh" teardown "$state" >/dev/null 2>&1 || true' EXIT
/usr/bin/python3 "$here/../engine/testing/https_server.py" --payload-bytes 209715200 -- \
  "$here/../scripts/wine-run.sh" run "$state" "$bench"
