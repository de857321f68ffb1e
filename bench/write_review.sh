#!/usr/bin/env bash
# Speed of the plan review against python3 in the same run: building the
# review and every page (count 128) of a plan with 33 targets and 4,096
# untouched entries, each written as its answer, against python3 loading the
# plan's canonical JSON and writing each of its lines compactly (timed inside
# python3, without its start-up; target at least 5x faster). Paths are such as
# a card holds; the same is printed for paths dense with escaped characters.
# The work at 16,384 untouched entries gives the time per line at both sizes,
# which stays the same when no page measures again from the start.
#
#   bench/write_review.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target write_review_bench >/dev/null

TESSAL_BENCH_WRITE_PLAN=$work/plan.json TESSAL_BENCH_WRITE_PLAN_ESCAPED=$work/escaped.json \
  "$build/bench/write_review_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null 2>&1

peer() {
  python3 - "$1" <<'PY'
import json, sys, time
text = open(sys.argv[1], "rb").read()
best = None
for _ in range(5):
    start = time.perf_counter()
    plan = json.loads(text)
    written = [json.dumps(line, separators=(",", ":"), ensure_ascii=False) for line in plan["lines"]]
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print(best * 1e3, len(written), len(text))
PY
}
peer "$work/plan.json" >"$work/peer.txt"
peer "$work/escaped.json" >"$work/peer_escaped.txt"

python3 - "$work/out.json" "$work/peer.txt" "$work/peer_escaped.txt" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def compare(run, peer_file, what):
    peer_ms, peer_lines, plan_bytes = open(peer_file).read().split()
    peer_ms = float(peer_ms)
    ours = run["real_time"]
    ratio = peer_ms / ours
    print(f"{what}: review + {run['pages']:.0f} pages of {run['lines']:.0f} lines: ours {ours:.3f} ms; python3 "
          f"json.loads of the {int(plan_bytes)}-byte plan + json.dumps of each of its {peer_lines} lines "
          f"{peer_ms:.3f} ms: {ratio:.1f}x faster (target at least 5x) {'ok' if ratio >= 5 else 'UNDER'}")
small, large = runs["BM_ReviewAndPages/4096/0"], runs["BM_ReviewAndPages/16384/0"]
compare(small, sys.argv[2], "card-like paths")
compare(runs["BM_ReviewAndPages/4096/120"], sys.argv[3], "escaped paths")
per_small = small["real_time"] / small["lines"] * 1e6
per_large = large["real_time"] / large["lines"] * 1e6
print(f"per line: {per_small:.0f} ns at {small['lines']:.0f} lines, {per_large:.0f} ns at {large['lines']:.0f} lines "
      f"(ratio {per_large / per_small:.2f}; 1 is proportional)")
PY
