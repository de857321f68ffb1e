#!/usr/bin/env bash
# Exporting a 32-slot card set whose sources are 48 kHz float stereo WAVE
# files (no conversion, 60 s each), with the peer run in the same run on the
# same files: `cp` of the 32 files into a folder, two `sha256sum` passes over
# the copies and `sync`. Also prints `cardset.plan`'s planning time for a
# project of 256 reels of 300 splices. Every time is the best of three.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessal-cardset-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target cardset_bench -j "${JOBS:-4}" >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi

mkdir "$work/src" "$work/out"
for n in $(seq 1 32); do
  sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/src/s$n.wav" synth 60 pinknoise gain -10
done

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    rm -rf "$work/peer"
    start=$(date +%s%N)
    bash -c "$1" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

peer_ns=$(best_ns "mkdir '$work/peer' && cp '$work'/src/*.wav '$work/peer/' && sha256sum '$work'/peer/*.wav && sha256sum '$work'/peer/*.wav && sync")
rm -rf "$work/peer"

TESSAL_CARDSET_SOURCES=$work/src TESSAL_CARDSET_OUT=$work/out "$build/bench/cardset_bench" \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$peer_ns" <<'PY'
import json, sys
work = sys.argv[1]
peer = int(sys.argv[2]) / 1e6
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "min":
        if b.get("error_occurred"):
            sys.exit(f"{b['run_name']}: {b.get('error_message')}")
        ours[b["run_name"].split("/")[0]] = b["real_time"]
export, plan = ours["BM_ExportSet"], ours["BM_Plan256Reels"]
print("32-slot card-set export, 48 kHz float sources of 60 s (best of three)")
print(f"export                                     {export:8.1f} ms")
print(f"  cp, two sha256sum passes, sync           {peer:8.1f} ms   speed {peer / export:.2f}x (at least 0.80 wanted)")
print(f"plan of a set on 256 reels of 300 splices  {plan:8.1f} ms")
PY
