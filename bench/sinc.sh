#!/usr/bin/env bash
# Speed of the sinc sample-rate converter on one core, stereo 44,100 -> 48,000
# and 192,000 -> 48,000 Hz on a full-length reel (8,388,608 output frames):
# multiply-adds per second as a fraction of the core's peak, and time against
# `sox rate -v` converting the same files in the same run (sox single-threaded,
# pinned to the same core, writing to /dev/null).
#
#   bench/sinc.sh                        # a full reel per rate
#   OUTPUT_FRAMES=1440000 CORE=3 FMA_UNITS=2 bench/sinc.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
output_frames=${OUTPUT_FRAMES:-8388608}
core=${CORE:-$(($(nproc) - 1))}
fma_units=${FMA_UNITS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target sinc_bench -j "${JOBS:-4}" >/dev/null
bench=$build/bench/sinc_bench

rates=(44100 192000)
for rate in "${rates[@]}"; do
  # The input frames that convert into the reel's output frames, rounded up.
  frames=$(( (output_frames * rate + 47999) / 48000 ))
  sox -n -r "$rate" -c 2 -t f64 "$work/in_$rate.f64" synth "${frames}s" pinknoise vol 0.5
done

# Best of three runs of sox on each file.
for rate in "${rates[@]}"; do
  best=
  for _ in 1 2 3; do
    start=$(date +%s%N)
    taskset -c "$core" sox --single-threaded -t f64 -r "$rate" -c 2 "$work/in_$rate.f64" \
      -t f64 /dev/null rate -v 48000
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best" >"$work/sox_$rate.ns"
done

TESSAL_SINC_INPUT_44100=$work/in_44100.f64 TESSAL_SINC_INPUT_192000=$work/in_192000.f64 \
  taskset -c "$core" "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$fma_units" "$output_frames" <<'PY'
import json, sys
work, fma_units, output_frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
flags, mhz, model = set(), None, "?"
for line in open("/proc/cpuinfo"):
    key, _, value = line.partition(":")
    key = key.strip()
    if key == "flags" and not flags:
        flags = set(value.split())
    elif key == "cpu MHz" and mhz is None:
        mhz = float(value)
    elif key == "model name" and model == "?":
        model = value.strip()
lanes = 8 if "avx512f" in flags else 4 if "avx" in flags else 2
nominal = lanes * fma_units * mhz * 1e6
rows = {b["run_name"]: b for b in json.load(open(f"{work}/bench.json"))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def get(name):
    return rows.get(name) or rows.get(name + "/real_time")
peak = get("BM_FmaPeak/bits:512" if lanes == 8 else "BM_FmaPeak/bits:256")
measured = peak["mac_per_s"] if peak else float("nan")
print(f"core: {model}, {mhz:.0f} MHz in /proc/cpuinfo, {lanes} double lanes, {fma_units} FMA units")
print(f"peak: nominal {nominal / 1e9:.1f} G multiply-adds/s "
      f"({lanes} x {fma_units} x {mhz / 1e3:.3f} GHz); "
      f"measured {measured / 1e9:.1f} G/s (register-only FMA loop, i.e. at the running clock)")
used_names = {0: "SSE2", 1: "AVX+FMA", 2: "AVX-512"}
for rate in (44100, 192000):
    sox_ms = int(open(f"{work}/sox_{rate}.ns").read()) / 1e6
    print(f"\n{rate} -> 48000 Hz stereo, {output_frames} output frames; sox rate -v: {sox_ms:.0f} ms")
    for backend in (0, 2, 1):
        b = get(f"BM_Convert/rate:{rate}/backend:{backend}")
        if not b or b.get("error_occurred"):
            continue
        ms = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
        macs = b["mac_per_s"]
        name = used_names[int(b["backend_used"])]
        print(f"  {name:8s} {ms:7.1f} ms  {macs / 1e9:5.1f} G multiply-adds/s"
              f"  = {100 * macs / nominal:4.1f}% of nominal peak, {100 * macs / measured:4.1f}% of measured"
              f"  | {sox_ms / ms:4.1f}x the speed of sox rate -v")
PY
