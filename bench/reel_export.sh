#!/usr/bin/env bash
# Speed of `reel.export` through the real binary, with the peer tools run on
# the same files in the same run:
#  (a) a full-length reel (8,352,000 frames at 48 kHz) of one 174-second
#      44.1 kHz 24-bit stereo FLAC source, against
#      `sox in.flac -r 48000 -e float out.wav rate -v` (at most 4x);
#  (b) the write, read-back and digest part: that reel exported again from
#      its own 48 kHz float file (nothing to convert), against `cp` plus
#      `sha256sum` of the exported file (at most 2x; printed also with
#      `openssl dgst -sha256` in place of `sha256sum`).
# 174 seconds rather than 180: three minutes at 48 kHz pass the module's
# 8,388,608 frames, and such a reel is refused as over the limit.
#
#   bench/reel_export.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target reel_export_bench -j "${JOBS:-4}" >"$build/reel_export_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/reel_export_bench.log" >&2 || cat "$build/reel_export_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"

sox -D -r 44100 -n -r 44100 -c 2 -b 24 "$work/source.wav" synth 174 pinknoise vol 0.5
flac -s -f -o "$work/source.flac" "$work/source.wav" 2>/dev/null
rm "$work/source.wav"

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}
sox_rate=$(best_ns sox -D "$work/source.flac" -r 48000 -e float "$work/sox.wav" rate -v)
rm -f "$work/sox.wav"

REEL_EXPORT_FLAC=$work/source.flac REEL_EXPORT_OUT=$work/out \
  "$build/bench/reel_export_bench" --benchmark_filter=BM_ExportFlacReel --benchmark_format=json >"$work/flac.json"
exported=$work/out/reel.wav
cp_sha=$(best_ns sh -c "cp '$exported' '$work/copy.wav' && sha256sum '$work/copy.wav'")
cp_openssl=$(best_ns sh -c "cp '$exported' '$work/copy.wav' && openssl dgst -sha256 '$work/copy.wav'")
rm -f "$work/copy.wav"
REEL_EXPORT_FLOAT=$exported REEL_EXPORT_OUT=$work/out \
  "$build/bench/reel_export_bench" --benchmark_filter=BM_ExportFloatReel --benchmark_format=json >"$work/float.json"

python3 - "$work/flac.json" "$work/float.json" "$sox_rate" "$cp_sha" "$cp_openssl" <<'PY'
import json, sys
def best(path):
    return min(b["real_time"] for b in json.load(open(path))["benchmarks"] if b.get("run_type") == "iteration")
flac = best(sys.argv[1])
again = best(sys.argv[2])
sox_rate, cp_sha, cp_openssl = (int(v) / 1e6 for v in sys.argv[3:6])
print(f"(a) export of a full-length reel from a 44.1 kHz 24-bit FLAC: {flac:.1f} ms (best of 3)")
print(f"    sox ... rate -v to 48 kHz float  {sox_rate:9.1f} ms  ratio {flac / sox_rate:5.2f}x  (at most 4x)")
print(f"(b) the same reel exported from its own 48 kHz float file: {again:.1f} ms (best of 3)")
print(f"    cp + sha256sum                   {cp_sha:9.1f} ms  ratio {again / cp_sha:5.2f}x  (at most 2x)")
print(f"    cp + openssl dgst -sha256        {cp_openssl:9.1f} ms  ratio {again / cp_openssl:5.2f}x  (for comparison)")
PY
