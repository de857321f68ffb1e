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
cmake --build "$build" --target reel_bench -j "${JOBS:-4}" >/dev/null
bench=$build/bench/reel_bench

"$bench" "$@"
