#!/usr/bin/env bash
# Speed of the reel domain through the real binary, with the peer tools run on
# the same files in the same run:
#  (a) import of a 3-minute 44.1 kHz 24-bit stereo FLAC to its finished job,
#      against `sox in.flac -r 48000 -e float out.wav rate -v` (at most 1x)
#      and `flac -d` plus `sha256sum` of the file (at most 2x; printed also
#      with `openssl dgst -sha256` in place of `sha256sum`);
#  (b) gesture round trips on a 300-splice reel: median at most 1 ms, 99th
#      percentile at most 5 ms;
#  (c) normalise of every splice of an 8,388,608-frame reel of 44.1 kHz
#      audio: under 10 s.
#
#   bench/reel_domain.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target reel_domain_bench -j "${JOBS:-4}" >"$build/reel_domain_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/reel_domain_bench.log" >&2 || cat "$build/reel_domain_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -D -r 44100 -n -r 44100 -c 2 -b 24 "$work/three.wav" synth 180 pinknoise vol 0.5
flac -s -f -o "$work/three.flac" "$work/three.wav" 2>/dev/null
sox -D -r 48000 -n -r 48000 -c 2 -b 32 -e float "$work/tone.wav" synth 60 sine 220 vol 0.5
# 300 files at 44.1 kHz that come to 8,388,608 frames at 48 kHz: 299 of
# 25,690 frames (27,962 at 48 kHz) and one of 25,697 (27,970).
mkdir "$work/long"
for i in $(seq -w 1 300); do
  frames=25690; [[ $i == 300 ]] && frames=25697
  sox -D -r 44100 -n -r 44100 -c 2 -b 16 "$work/long/$i.wav" synth ${frames}s pinknoise vol 0.5
done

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
sox_rate=$(best_ns sox -D "$work/three.flac" -r 48000 -e float "$work/out.wav" rate -v)
flac_d=$(best_ns flac -s -d -f -o "$work/decoded.wav" "$work/three.flac")
sha=$(best_ns sha256sum "$work/three.flac")
openssl=$(best_ns openssl dgst -sha256 "$work/three.flac")

REEL_BENCH_FLAC=$work/three.flac REEL_BENCH_TONE=$work/tone.wav REEL_BENCH_LONG=$work/long \
  "$build/bench/reel_domain_bench" --benchmark_format=json >"$work/bench.json"

python3 - "$work/bench.json" "$sox_rate" "$flac_d" "$sha" "$openssl" <<'PY'
import json, sys
sox_rate, flac_d, sha, openssl = (int(v) / 1e6 for v in sys.argv[2:6])
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
imp = runs["BM_ImportFlac/iterations:3/manual_time"]["real_time"]
print(f"(a) import of a 3-minute 44.1 kHz 24-bit FLAC: {imp:.1f} ms")
print(f"    sox ... rate -v to 48 kHz float   {sox_rate:9.1f} ms  ratio {imp / sox_rate:5.2f}x  (at most 1x)")
print(f"    flac -d + sha256sum               {flac_d + sha:9.1f} ms  ratio {imp / (flac_d + sha):5.2f}x  (at most 2x)")
print(f"    flac -d + openssl dgst -sha256    {flac_d + openssl:9.1f} ms  ratio {imp / (flac_d + openssl):5.2f}x  (for comparison)")
g = runs["BM_GestureRoundTrips/iterations:200"]
print(f"(b) {g['gestures']:.0f} gesture round trips on a 300-splice reel: median {g['median_us'] / 1000:.3f} ms"
      f" (at most 1 ms), 99th percentile {g['p99_us'] / 1000:.3f} ms (at most 5 ms)")
n = runs["BM_NormaliseFullReel/iterations:1/manual_time"]
print(f"(c) normalise of {n['splices']:.0f} splices, {n['reel_frames']:.0f} frames: {n['real_time'] / 1000:.2f} s (under 10 s)")
PY
