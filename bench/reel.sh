#!/usr/bin/env bash
# Speed of the reel model: compiling a 300-splice revision, and edits, undo
# and redo over histories of 0 to 10,000 steps. No peer tool does this work;
# the numbers stand alone.
#
#   bench/reel.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if cmake --build "$build" --target reel_bench >"$work/build.log" 2>&1; then
  bench=$build/bench/reel_bench
else
  # The host library may not build yet: link the reel library directly.
  cmake --build "$build" --target tessal_reel >/dev/null
  bench=$work/reel_bench
  c++ -std=c++23 -O2 -DNDEBUG -I"$root" "$root/bench/reel_bench.cpp" \
    "$build/reel/libtessal_reel.a" "$build/platform/libtessal_platform.a" \
    -lbenchmark -lpthread -lcrypto -lfmt -o "$bench"
fi

"$bench" "$@"
