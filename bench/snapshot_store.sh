#!/usr/bin/env bash
# The snapshot store against the peer tools, on the same bytes in the same
# run: putting a 64 MiB reel file as a blob against cp plus sha256sum (and
# plus `openssl dgst -sha256`, which uses the processor's SHA instructions);
# verifying the blob against `openssl dgst -sha256`; saving and loading a
# manifest of 50,000 entries against python3's json.dumps(indent=2) and
# json.load.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target snapshot_store_bench -j "${JOBS:-4}" >"$build/snapshot_store_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/snapshot_store_bench.log" >&2 || cat "$build/snapshot_store_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SNAPSHOT_BENCH_DIR="$work"

# A full-length reel: 8,388,608 stereo frames of 32-bit floats.
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/reel.wav" synth 8388608s pinknoise vol 0.5

"$build/bench/snapshot_store_bench" --benchmark_format=json --benchmark_out="$work/result.json" \
  --benchmark_out_format=json >/dev/null

best_ns() {
  local best= ns start
  for _ in 1 2 3 4 5; do
    rm -f "$work/copy.wav"
    start=$(date +%s%N)
    "$@" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}
copy_and_sha256sum() { cp "$work/reel.wav" "$work/copy.wav"; sha256sum "$work/reel.wav" >/dev/null; }
copy_and_openssl() { cp "$work/reel.wav" "$work/copy.wav"; openssl dgst -sha256 "$work/reel.wav" >/dev/null; }
blob=$(cat "$work/verified_blob")
cp_sha_ns=$(best_ns copy_and_sha256sum)
cp_openssl_ns=$(best_ns copy_and_openssl)
openssl_ns=$(best_ns openssl dgst -sha256 "$blob")

python3 - "$work" "$(cat "$work/manifest_path")" "$cp_sha_ns" "$cp_openssl_ns" "$openssl_ns" <<'PY'
import json, sys, time
work, manifest = sys.argv[1], sys.argv[2]
cp_sha, cp_openssl, openssl = (int(v) / 1e6 for v in sys.argv[3:6])

def best(f, n=5):
    times = []
    for _ in range(n):
        start = time.perf_counter()
        f()
        times.append((time.perf_counter() - start) * 1e3)
    return min(times)

obj = json.load(open(manifest))
py_dumps = best(lambda: json.dumps(obj, indent=2))
py_load = best(lambda: json.load(open(manifest)))

ours = {}
for b in json.load(open(f"{work}/result.json"))["benchmarks"]:
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
    ours[b["name"].split("/")[0]] = b["real_time"] * scale
put, verify = ours["BM_PutReel"], ours["BM_VerifyReel"]
save, load = ours["BM_SaveManifest"], ours["BM_LoadManifest"]

print(f"put of a 64 MiB reel (1 MiB writes, flush, rename): {put:8.1f} ms")
print(f"  cp + sha256sum:           {cp_sha:8.1f} ms   ratio {cp_sha / put:5.2f}x  (at least 1.20 wanted)")
print(f"  cp + openssl dgst:        {cp_openssl:8.1f} ms   ratio {cp_openssl / put:5.2f}x")
print(f"verify of the blob:         {verify:8.1f} ms")
print(f"  openssl dgst -sha256:     {openssl:8.1f} ms   ratio {openssl / verify:5.2f}x  (at least 0.90 wanted)")
print(f"save of 50,000 entries:     {save:8.1f} ms")
print(f"  python3 json.dumps:       {py_dumps:8.1f} ms   ratio {py_dumps / save:5.2f}x  (at least 1.00 wanted)")
print(f"load of 50,000 entries:     {load:8.1f} ms")
print(f"  python3 json.load:        {py_load:8.1f} ms   ratio {py_load / load:5.2f}x  (at least 1.00 wanted)")
PY
