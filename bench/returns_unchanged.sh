#!/usr/bin/env bash
# Comparing two snapshots of a card whose eight one-minute reels (23 MB each)
# stand unchanged and whose one text file changed: the time of a comparison
# and the bytes it reads (targets: within 20 ms, under 1 MiB read).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target returns_unchanged_bench -j "${JOBS:-4}" >"$build/returns_unchanged_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/returns_unchanged_bench.log" >&2 || cat "$build/returns_unchanged_bench.log" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/returns_unchanged_bench" --benchmark_repetitions=5 --benchmark_format=json \
  --benchmark_out="$work/result.json" --benchmark_out_format=json >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))
median = [b for b in result["benchmarks"] if b["name"].endswith("_median")][0]
if "error_message" in median:
    sys.exit("the benchmark failed: " + median["error_message"])
print(f"compare, 8 unchanged one-minute reels and one changed text file: {median['real_time']:8.2f} ms (target within 20 ms)")
print(f"  bytes read per comparison: {median['bytes_read']:,.0f} (target under 1 MiB; the reels hold 184 MB)")
PY
