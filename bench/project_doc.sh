#!/usr/bin/env bash
# Speed of the project document against the peer tools, on the same bytes in
# the same run (256 reels of 300 splices, held open as a project):
# - project.save against `dd conv=fsync` of its project.json plus `sha256sum`
#   of it (target: at most 3x), and the same with `openssl dgst -sha256` in
#   place of `sha256sum`;
# - an autosave against the same peer (for comparison);
# - project.state (target: under 1 ms).
#
#   bench/project_doc.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target project_doc_bench -j "${JOBS:-4}" >"$build/project_doc_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/project_doc_bench.log" >&2 || cat "$build/project_doc_bench.log" >&2
  exit 1
fi

# On the data volume, as project folders are.
work=$(mktemp -d /var/tmp/tessal-project-doc-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

PROJECT_DOC_BENCH_DIR=$work "$build/bench/project_doc_bench" --benchmark_repetitions=3 \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" <<'PY'
import json, os, subprocess, sys, time
work = sys.argv[1]

def best_ms(run, times=5):
    best = None
    for _ in range(times):
        start = time.perf_counter()
        run()
        took = (time.perf_counter() - start) * 1000
        best = took if best is None or took < best else best
    return best

project = f"{work}/Doc.tessal/project.json"
copy = f"{work}/copy.json"
def peer(digest):
    def run():
        subprocess.run(["dd", f"if={project}", f"of={copy}", "bs=1M", "conv=fsync", "status=none"], check=True)
        subprocess.run([*digest, project], check=True, stdout=subprocess.DEVNULL)
    return run
peer_sha256sum = best_ms(peer(["sha256sum"]))
peer_openssl = best_ms(peer(["openssl", "dgst", "-sha256"]))

ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("run_type") == "iteration":
        name = b["run_name"].split("/")[0]
        ms = b["real_time"] / (1000 if b["time_unit"] == "us" else 1)
        if name not in ours or ms < ours[name]:
            ours[name] = ms

print(f"project.json {os.path.getsize(project) / 1e6:.1f} MB")
print(f"{'work':<14}{'ours':>10}  {'peer':<34}{'peer':>10}  {'ratio':>6}  target")
rows = (
    ("project.save", ours["BM_Save"], "dd conv=fsync + sha256sum", peer_sha256sum, "time ratio <= 3"),
    ("project.save", ours["BM_Save"], "dd conv=fsync + openssl dgst", peer_openssl, "(for comparison)"),
    ("autosave", ours["BM_Autosave"], "dd conv=fsync + sha256sum", peer_sha256sum, "(for comparison)"),
)
for name, mine, peer_name, peer_ms, target in rows:
    print(f"{name:<14}{mine:>8.2f}ms  {peer_name:<34}{peer_ms:>8.2f}ms  {mine / peer_ms:>6.2f}  {target}")
print(f"{'project.state':<14}{ours['BM_State']:>8.4f}ms  {'':<34}{'':>10}  {'':>6}  under 1 ms")
PY
