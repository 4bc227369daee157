#!/bin/sh
# Makes a real-size speech model with random weights for the benchmarks, once per
# machine, and prints its path. Compute time does not depend on the weight
# values; never committed, never shipped.
#
#   bench/bench_models.sh parakeet      Parakeet TDT 0.6B v3 shapes, q8_0 (about 669 MB)
#   bench/bench_models.sh whisper       Whisper large-v3-turbo shapes, q8_0 (about 870 MB)
#
#   $QV_SPEECH_CACHE (default "$HOME/.cache/quelvorant")/bench-models/ holds them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
cache=${QV_SPEECH_CACHE:-"$HOME/.cache/quelvorant"}
die() { printf 'bench_models: error: %s\n' "$*" >&2; exit 1; }

kind=${1:?usage: bench_models.sh parakeet|whisper}
case $kind in
  parakeet) generator=$here/make_parakeet_bench_model.py; quantiser=parakeet-quantize ;;
  whisper) generator=$here/make_whisper_bench_model.py; quantiser=whisper-quantize ;;
  *) die "unknown model kind $kind" ;;
esac
dir=$cache/bench-models
model=$dir/$kind-bench-q8_0.bin
stamp=$(cat "$generator" | sha256sum | cut -d' ' -f1)
mkdir -p "$dir"
exec 8>"$dir/.$kind.lock"
flock 8
if [ ! -f "$model" ] || [ "$(cat "$model.stamp" 2>/dev/null)" != "$stamp" ]; then
  # The library's own quantiser, from its native build.
  QV_SPEECH_THREADING=openmp "$here/../scripts/build-whisper.sh" native >&2
  tool=$cache/whisper/native-openmp/bin/$quantiser
  [ -x "$tool" ] || die "missing $tool"
  printf 'bench_models: making %s (a few minutes)\n' "$model" >&2
  rm -f "$model" "$model.stamp"
  /usr/bin/python3 "$generator" "$dir/$kind-bench-f16.bin"
  "$tool" "$dir/$kind-bench-f16.bin" "$model.new" q8_0 >"$dir/$kind-quantize.log" 2>&1 ||
    { tail -5 "$dir/$kind-quantize.log" >&2; die "quantising failed"; }
  rm -f "$dir/$kind-bench-f16.bin"
  mv "$model.new" "$model"
  printf '%s\n' "$stamp" >"$model.stamp"
fi
printf '%s\n' "$model"
