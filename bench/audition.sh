#!/usr/bin/env bash
# The audition cache, with the peers run in the same run on the same files:
#  - a hit on a 10-second revision, open to `ready` `cached` (under 5 ms wanted);
#  - a hit on a full-length entry (8,388,608 frames, about 64 MiB), which hashes
#    the whole file again, against `openssl dgst -sha256` of that file (at most
#    1.2 times wanted);
#  - a miss of a full-length 48 kHz revision (no conversion) against `sox`
#    writing the same 32-bit float WAVE followed by `sync` (at least 0.8 times
#    the peer's speed wanted).
# Every time is the best of three. Caches go to a folder on the data volume.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessal-audition-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target audition_bench -j "${JOBS:-4}" >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi

sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/ten.wav" synth 10 pinknoise gain -10
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/full.wav" synth 8388608s pinknoise gain -10
mkdir "$work/out"

TESSAL_AUDITION_SOURCE_10S=$work/ten.wav TESSAL_AUDITION_SOURCE_FULL=$work/full.wav TESSAL_AUDITION_OUT=$work/out \
  "$build/bench/audition_bench" --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/bench.json"

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    rm -f "$work/peer.wav"
    start=$(date +%s%N)
    bash -c "$1" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

# The entry the hit benchmark left in its cache.
entry=$(find "$work/out/hit" -name '*.wav' | head -n 1)
ossl_ns=$(best_ns "openssl dgst -sha256 '$entry'")
sha_ns=$(best_ns "sha256sum '$entry'")
sox_ns=$(best_ns "sox '$work/full.wav' -e floating-point -b 32 '$work/peer.wav' && sync '$work/peer.wav'")
rm -f "$work/peer.wav"

python3 - "$work" "$ossl_ns" "$sha_ns" "$sox_ns" <<'PY'
import json, sys
work = sys.argv[1]
ossl, sha, sox = (int(v) / 1e6 for v in sys.argv[2:5])
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "min":
        if b.get("error_occurred"):
            sys.exit(f"{b['run_name']}: {b.get('error_message')}")
        ours[b["run_name"].split("/")[0]] = b["real_time"] / (1000.0 if b["time_unit"] == "us" else 1.0)
ten, hit, miss = ours["BM_HitTenSeconds"], ours["BM_HitFullLength"], ours["BM_MissFullLength"]
print("audition cache (best of three)")
print(f"hit, 10-second revision, open to ready:  {ten:8.2f} ms per hit over 100 hits (under 5 wanted)")
print(f"hit, full-length entry:                  {hit:8.1f} ms")
print(f"  openssl dgst -sha256 of the entry      {ossl:8.1f} ms   ratio {hit / ossl:.2f} (at most 1.20 wanted)")
print(f"  sha256sum of the entry                 {sha:8.1f} ms   ratio {hit / sha:.2f}")
print(f"miss, full-length 48 kHz, no conversion: {miss:8.1f} ms")
print(f"  sox to 32-bit float, then sync         {sox:8.1f} ms   speed {sox / miss:.2f} of the peer's (at least 0.80 wanted)")
PY
