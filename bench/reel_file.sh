#!/usr/bin/env bash
# Writing a full-size reel with both of its digests, against cp plus
# `openssl dgst -sha256` of the same bytes (and cp plus `sha256sum`, which
# lacks the processor's SHA instructions), measured in the same run; and
# verification's read-back.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target reel_file_bench -j "${JOBS:-4}" >"$build/reel_file_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/reel_file_bench.log" >&2 || cat "$build/reel_file_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export REEL_BENCH_DIR="$work"

"$build/bench/reel_file_bench" --benchmark_format=json --benchmark_out="$work/result.json" \
  --benchmark_out_format=json >/dev/null
reel="$work/reel_file_bench.wav"

# The peers: copy the same bytes and hash them, best of five, each from the page cache.
peer_ns() {
  local best="" start end t
  for _ in 1 2 3 4 5; do
    rm -f "$work/copy.wav"
    start=$(date +%s%N)
    cp "$reel" "$work/copy.wav"
    "$@" "$reel" >/dev/null
    end=$(date +%s%N)
    t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
openssl_best=$(peer_ns openssl dgst -sha256)
sha256sum_best=$(peer_ns sha256sum)

python3 - "$work/result.json" "$openssl_best" "$sha256sum_best" "$(stat -c %s "$reel")" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))
openssl_ms = int(sys.argv[2]) / 1e6
sha256sum_ms = int(sys.argv[3]) / 1e6
size = int(sys.argv[4])
by_name = {b["name"].split("/")[0]: b for b in result["benchmarks"]}
def ms(b):
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale
write = ms(by_name["BM_WriteFullReel"])
verify = by_name["BM_VerifyFullReel"]
print(f"reel file: {size} bytes")
print(f"writer with both digests:  {write:8.1f} ms")
print(f"cp + openssl dgst -sha256: {openssl_ms:8.1f} ms   ratio (peer / writer): {openssl_ms / write:5.2f}x")
print(f"cp + sha256sum:            {sha256sum_ms:8.1f} ms   ratio (peer / writer): {sha256sum_ms / write:5.2f}x")
print(f"verify_written:            {ms(verify):8.1f} ms, reading {verify['read_per_file_byte']:.4f} x the file")
PY
