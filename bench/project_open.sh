#!/usr/bin/env bash
# Speed of the project jobs against the peer tools, on the same files in the
# same run:
# - project.open of 256 reels of 300 splices over four short sources, until
#   the job answers `opened`, against python3 loading the same project.json
#   plus sha256sum of the four sources (target: 0.5 s, and at most 2x);
# - project.collect of four sources of 50 MB each against `cp -r` of them,
#   `sync` and `sha256sum` of the copies (target: at most 2x).
#
#   bench/project_open.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target project_open_bench -j "${JOBS:-4}" >"$build/project_open_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/project_open_bench.log" >&2 || cat "$build/project_open_bench.log" >&2
  exit 1
fi

# On the data volume, as project folders are.
work=$(mktemp -d /var/tmp/tessal-project-open-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

PROJECT_OPEN_BENCH_DIR=$work "$build/bench/project_open_bench" --benchmark_format=json >"$work/bench.json"

python3 - "$work" <<'PY'
import glob, json, os, shutil, subprocess, sys, time
work = sys.argv[1]

def best_ms(run, times=3):
    best = None
    for _ in range(times):
        start = time.perf_counter()
        run()
        took = (time.perf_counter() - start) * 1000
        best = took if best is None or took < best else best
    return best

project = f"{work}/Open.tessal/project.json"
short = sorted(glob.glob(f"{work}/short-*.wav"))
def open_peer():
    subprocess.run(["python3", "-c", f"import json; json.load(open({project!r}))"], check=True)
    subprocess.run(["sha256sum", *short], check=True, stdout=subprocess.DEVNULL)

long = sorted(glob.glob(f"{work}/long-*.wav"))
def collect_peer():
    dest = f"{work}/peer-copy"
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    subprocess.run(["cp", "-r", *long, dest], check=True)
    subprocess.run(["sync"], check=True)
    subprocess.run(["sha256sum", *sorted(glob.glob(f"{dest}/*"))], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(dest)

peer_open = best_ms(open_peer)
peer_collect = best_ms(collect_peer)

ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    name = b["run_name"].split("/")[0]
    ours[name] = b["real_time"] / (1000 if b["time_unit"] == "us" else 1)

print(f"project.json {os.path.getsize(project) / 1e6:.1f} MB; sources collected "
      f"{sum(os.path.getsize(f) for f in long) / 1e6:.0f} MB")
print(f"{'work':<16}{'ours':>10}  {'peer':<38}{'peer':>10}  {'ratio':>6}  target")
rows = (
    ("project.open", ours["BM_Open"], "python3 json.load + sha256sum", peer_open, "0.5 s, ratio <= 2"),
    ("project.collect", ours["BM_Collect"], "cp -r + sync + sha256sum", peer_collect, "ratio <= 2"),
)
for name, mine, peer_name, peer_ms, target in rows:
    print(f"{name:<16}{mine:>8.1f}ms  {peer_name:<38}{peer_ms:>8.1f}ms  {mine / peer_ms:>6.2f}  {target}")
PY
