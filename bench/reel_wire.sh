#!/usr/bin/env bash
# Speed of the reel wire against nlohmann/json in the same run: reading a
# `reel.gesture` and a 300-position `reel.slice_preview` (the frame's strict
# parse plus the reel reader, against nlohmann's plain parse of the same
# bytes; target at most 1.5x) and writing a 128-row splice page and a
# 2,048-bin peaks answer (against nlohmann's dump of the same value; target
# at most 1x).
#
#   bench/reel_wire.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target reel_wire_bench >/dev/null

"$build/bench/reel_wire_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null

python3 - "$work/out.json" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
pairs = [("gesture", "read", 1.5), ("slice_preview_300", "read", 1.5),
         ("splice_page_128", "write", 1.0), ("peaks_2048", "write", 1.0)]
for name, kind, target in pairs:
    ours, peer = runs[f"{kind}_ours/{name}"], runs[f"{kind}_peer/{name}"]
    ratio = ours / peer
    verdict = "ok" if ratio <= target else "OVER"
    print(f"{kind} {name}: ours {ours:.0f} ns, nlohmann {peer:.0f} ns, ratio {ratio:.2f} (target {target}) {verdict}")
PY
