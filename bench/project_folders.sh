#!/usr/bin/env bash
# Speed of the project folder's main roads against the peer tools, on the same
# bytes in the same run:
# - save of the 12 MB project against `cp` of its project.json plus `sync` of
#   the copy (target: at most 3x);
# - open_judged of it against Python's json.load of the file (target: no
#   slower);
# - collect of 1 GB of sources in eight files against `cp` of the files,
#   `sha256sum` of them and `sync` (target: at most 1.5x), and the same with
#   `openssl dgst -sha256` in place of `sha256sum`.
#
#   bench/project_folders.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target project_folders_bench -j "${JOBS:-4}" >"$build/project_folders_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/project_folders_bench.log" >&2 || cat "$build/project_folders_bench.log" >&2
  exit 1
fi

# On the data volume, as the project folders themselves.
work=$(mktemp -d /var/tmp/tessal-project-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

PROJECT_BENCH_DIR=$work "$build/bench/project_folders_bench" --benchmark_repetitions=3 \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" <<'PY'
import glob, json, os, subprocess, sys, time
work = sys.argv[1]

def best_ms(run, times=5):
    best = None
    for _ in range(times):
        start = time.perf_counter()
        run()
        took = (time.perf_counter() - start) * 1000
        best = took if best is None or took < best else best
    return best

project = f"{work}/Large.tessal/project.json"
copy = f"{work}/copy.json"
def cp_sync():
    subprocess.run(["cp", project, copy], check=True)
    subprocess.run(["sync", copy], check=True)
save_peer = best_ms(cp_sync)

def load():
    with open(project, encoding="utf-8") as f:
        return json.load(f)
load_peer = best_ms(lambda: load() and None)

sources = sorted(glob.glob(f"{work}/music/*.wav"))
copies = f"{work}/copies"
def collect_peer(digest):
    def run():
        subprocess.run(["rm", "-rf", copies], check=True)
        os.mkdir(copies)
        subprocess.run(["cp", *sources, copies], check=True)
        subprocess.run([*digest, *sources], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["sync", *glob.glob(f"{copies}/*")], check=True)
    return run
collect_sha256sum = best_ms(collect_peer(["sha256sum"]), 3)
collect_openssl = best_ms(collect_peer(["openssl", "dgst", "-sha256"]), 3)

ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("run_type") == "iteration":
        name = b["run_name"].split("/")[0]
        if name not in ours or b["real_time"] < ours[name]:
            ours[name] = b["real_time"]

size = os.path.getsize(project) / 1e6
total = sum(os.path.getsize(s) for s in sources) / 1e9
print(f"project.json {size:.1f} MB; sources {total:.2f} GB in {len(sources)} files")
print(f"{'work':<16}{'ours':>10}  {'peer':<34}{'peer':>10}  {'ratio':>6}  target")
rows = (
    ("save", ours["BM_Save"], "cp + sync", save_peer, "time ratio <= 3"),
    ("open_judged", ours["BM_OpenJudged"], "python3 json.load", load_peer, "time ratio <= 1"),
    ("collect", ours["BM_Collect"], "cp + sha256sum + sync", collect_sha256sum, "time ratio <= 1.5"),
    ("collect", ours["BM_Collect"], "cp + openssl dgst -sha256 + sync", collect_openssl, "(for comparison)"),
)
for name, mine, peer, peer_ms, target in rows:
    print(f"{name:<16}{mine:>8.1f}ms  {peer:<34}{peer_ms:>8.1f}ms  {mine / peer_ms:>6.2f}  {target}")
PY
