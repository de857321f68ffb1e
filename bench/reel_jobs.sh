#!/usr/bin/env bash
# Speed of the reel domain's background work, with `flac -d` run on the same
# file in the same run:
#  (a) the waveform pyramid of a 3-minute 44.1 kHz 24-bit FLAC, from the first
#      `reel.peaks` to its `read`, through the binary: at most 1.5x `flac -d`;
#  (b) `reel.peaks` of 2,048 bins over the whole reel (the file cut into 300
#      splices): median under 1 ms per request through the binary;
#  (c) `suggest.analyze` of the same file through the binary: at most 2x
#      `flac -d`;
#  (d) the synthesis of all eight sample sounds: under 1 s.
#
#   bench/reel_jobs.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target reel_jobs_bench -j "${JOBS:-4}" >"$build/reel_jobs_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/reel_jobs_bench.log" >&2 || cat "$build/reel_jobs_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -D -r 44100 -n -r 44100 -c 2 -b 24 "$work/three.wav" synth 180 pinknoise vol 0.5
flac -s -f -o "$work/three.flac" "$work/three.wav" 2>/dev/null

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}
flac_d=$(best_ns flac -s -d -f -o "$work/decoded.wav" "$work/three.flac")

REEL_BENCH_FLAC=$work/three.flac "$build/bench/reel_jobs_bench" --benchmark_format=json >"$work/bench.json"

python3 - "$work/bench.json" "$flac_d" <<'PY'
import json, sys
flac_d = int(sys.argv[2]) / 1e6
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def best(name):
    return min(b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"] if b["run_name"] == name)
pyr = runs["BM_PyramidFlac/iterations:3/manual_time"]["real_time"]
print(f"(a) waveform of a 3-minute 44.1 kHz 24-bit FLAC: {pyr:.1f} ms; flac -d {flac_d:.1f} ms; "
      f"ratio {pyr / flac_d:.2f}x (at most 1.5x)")
p = runs["BM_FullReelPeaks/iterations:300"]
print(f"(b) reel.peaks of 2,048 bins over {p['reel_frames']:.0f} frames in 300 splices: "
      f"median {p['median_us'] / 1000:.3f} ms (under 1 ms)")
a = runs["BM_AnalyzeFlac/iterations:3/manual_time"]["real_time"]
print(f"(c) suggest.analyze of the same file: {a:.1f} ms; ratio {a / flac_d:.2f}x to flac -d (at most 2x)")
s = runs["BM_SampleSynthesis/iterations:5"]["real_time"]
print(f"(d) all eight sample sounds: {s:.1f} ms (under 1,000 ms)")
PY
