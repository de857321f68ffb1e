#!/usr/bin/env bash
# Exporting a full-length reel (8,388,608 output frames) to a file, with the
# peers run in the same run on the same files:
#  - from a 48 kHz float WAVE (no conversion, 64 MiB): against `cp`, then
#    `sha256sum` (and, beside it, `openssl dgst -sha256`), then `sync` of the copy;
#  - from a 44.1 kHz 24-bit stereo WAVE: against the render-and-publish of the
#    same plan (what the export adds: staging folder, two more read-backs,
#    receipt, rename and folder flushes).
# Every time is the best of three. Outputs go to a folder on the data volume.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessal-export-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target export_bench -j "${JOBS:-4}" >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi

# 7,707,034 frames at 44.1 kHz convert to exactly 8,388,608 at 48 kHz.
sox -D -n -r 44100 -c 2 -b 24 "$work/src44.wav" synth 7707034s pinknoise gain -10
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/src48.wav" synth 8388608s pinknoise gain -10
mkdir "$work/out"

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

cp_sha_ns=$(best_ns "cp '$work/src48.wav' '$work/peer.wav' && sha256sum '$work/peer.wav' && sync '$work/peer.wav'")
cp_ossl_ns=$(best_ns "cp '$work/src48.wav' '$work/peer.wav' && openssl dgst -sha256 '$work/peer.wav' && sync '$work/peer.wav'")
rm -f "$work/peer.wav"

TESSAL_EXPORT_SOURCE_44100=$work/src44.wav TESSAL_EXPORT_SOURCE_48000=$work/src48.wav \
  TESSAL_EXPORT_OUT=$work/out "$build/bench/export_bench" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$cp_sha_ns" "$cp_ossl_ns" <<'PY'
import json, sys
work = sys.argv[1]
cp_sha, cp_ossl = (int(v) / 1e6 for v in sys.argv[2:4])
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "min":
        if b.get("error_occurred"):
            sys.exit(f"{b['run_name']}: {b.get('error_message')}")
        ours[b["run_name"].split("/")[0]] = b["real_time"] / (1000.0 if b["time_unit"] == "us" else 1.0)
e48, e44, r44 = ours["BM_Export48"], ours["BM_Export44"], ours["BM_RenderPublish44"]
print("full-length reel export, 8,388,608 frames at 48 kHz (best of three)")
print(f"from 48 kHz float: export                 {e48:8.1f} ms")
print(f"  cp, sha256sum, sync of the 64 MiB        {cp_sha:8.1f} ms   ratio {e48 / cp_sha:.2f} (at most 2.00 wanted)")
print(f"  cp, openssl dgst -sha256, sync           {cp_ossl:8.1f} ms   ratio {e48 / cp_ossl:.2f}")
print(f"from 44.1 kHz 24-bit: export              {e44:8.1f} ms")
print(f"  render and publish of the same plan      {r44:8.1f} ms   ratio {e44 / r44:.2f} (at most 1.15 wanted)")
PY
