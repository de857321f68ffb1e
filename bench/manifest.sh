#!/usr/bin/env bash
# Speed of reading and writing a large project file (64 reels of 300 splices
# of 3 spans, 2,000 sources, about 12 MB) against Python's json module on the
# same file in the same run: decode_manifest (with its canonical check)
# against json.load, encode_manifest against json.dumps in the same compact
# form; and the refusal of a newer file of the same size from its head.
#
#   bench/manifest.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target manifest_bench -j "${JOBS:-4}" >"$build/manifest_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/manifest_bench.log" >&2 || cat "$build/manifest_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MANIFEST_BENCH_FILE=$work/project.json "$build/bench/manifest_bench" --benchmark_repetitions=5 \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" <<'PY'
import json, os, sys, time
work = sys.argv[1]
path = f"{work}/project.json"

def best_ms(run, times=5):
    best = None
    for _ in range(times):
        start = time.perf_counter()
        run()
        took = (time.perf_counter() - start) * 1000
        best = took if best is None or took < best else best
    return best

def load():
    with open(path, encoding="utf-8") as f:
        return json.load(f)

# Each load's result is dropped before the next, as each of ours is.
load_ms = best_ms(lambda: load() and None)
obj = load()
dumps_ms = best_ms(lambda: json.dumps(obj, separators=(",", ":"), ensure_ascii=False))
same = (json.dumps(obj, separators=(",", ":"), ensure_ascii=False) + "\n").encode() == open(path, "rb").read()

# The best of the repetitions, as Python's figures are the best of its runs.
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("run_type") == "iteration":
        best = ours.get(b["run_name"])
        if best is None or b["real_time"] < best[0]:
            ours[b["run_name"]] = (b["real_time"], b["time_unit"])
print(f"project file {os.path.getsize(path) / 1e6:.1f} MB; Python writes the same bytes: {same}")
print(f"{'work':<28}{'ours':>10}  {'peer':<22}{'peer':>10}  {'speed':>7}")
for name, peer, peer_ms in (("BM_DecodeManifest", "json.load", load_ms), ("BM_EncodeManifest", "json.dumps", dumps_ms)):
    mine, _ = ours[name]
    print(f"{name:<28}{mine:>8.1f}ms  {peer:<22}{peer_ms:>8.1f}ms  {peer_ms / mine:>6.2f}x")
quick, unit = ours["BM_RefuseNewerSchema"]
print(f"{'BM_RefuseNewerSchema':<28}{quick:>8.2f}{unit}")
PY
