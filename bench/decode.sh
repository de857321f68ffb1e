#!/usr/bin/env bash
# Speed of source decoding against the peer tools, on the same files in the
# same run: FLAC of 16, 24 and 32 bits against `flac -d`, 24-bit WAVE against
# `sox` writing 64-bit floats, the source digest against `openssl dgst -sha256`
# (and `sha256sum`, which lacks the processor's SHA instructions), and a seek
# in a long FLAC file against decoding that file whole. Ours and the peers run
# on the same core, one at a time.
#
#   bench/decode.sh                  # 175 s of stereo 48 kHz audio: a full reel
#   AUDIO_SECONDS=60 CORE=3 bench/decode.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
seconds=${AUDIO_SECONDS:-175}
long_seconds=${LONG_SECONDS:-600}
core=${CORE:-$(($(nproc) - 1))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target decode_bench -j "${JOBS:-4}" >/dev/null
bench=$build/bench/decode_bench

for bits in 16 24 32; do
  sox -D -n -r 48000 -c 2 -b "$bits" "$work/a$bits.wav" synth "$seconds" pinknoise vol 0.5
  flac -s -f -o "$work/a$bits.flac" "$work/a$bits.wav" 2>/dev/null
done
rm "$work/a16.wav" "$work/a32.wav"
sox -D -n -r 48000 -c 2 -b 16 "$work/long.wav" synth "$long_seconds" pinknoise vol 0.5
flac -s -f -o "$work/long.flac" "$work/long.wav"
rm "$work/long.wav"

on_core() { taskset -c "$core" "$@"; }

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    start=$(date +%s%N)
    on_core "$@" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

flac16_ns=$(best_ns flac -d -s -c "$work/a16.flac")
flac24_ns=$(best_ns flac -d -s -c "$work/a24.flac")
flac32_ns=$(best_ns flac -d -s -c "$work/a32.flac")
sox_ns=$(best_ns sox -D "$work/a24.wav" -t f64 -)
openssl_ns=$(best_ns openssl dgst -sha256 "$work/a24.wav")
sha_ns=$(best_ns sha256sum "$work/a24.wav")
long_ns=$(best_ns flac -d -s -c "$work/long.flac")

TESSAL_DECODE_FLAC16=$work/a16.flac TESSAL_DECODE_FLAC24=$work/a24.flac TESSAL_DECODE_FLAC32=$work/a32.flac \
  TESSAL_DECODE_WAV24=$work/a24.wav TESSAL_DECODE_LONG_FLAC=$work/long.flac \
  on_core "$bench" --benchmark_repetitions=3 --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$seconds" "$flac16_ns" "$flac24_ns" "$flac32_ns" "$sox_ns" "$openssl_ns" "$sha_ns" "$long_ns" <<'PY'
import json, sys
work, seconds = sys.argv[1], sys.argv[2]
flac16, flac24, flac32, sox, openssl, sha, long_decode = (int(v) / 1e6 for v in sys.argv[3:10])
# Best of the repetitions, as for the peers.
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("run_type") != "iteration":
        continue
    ms = b["real_time"] / (1000.0 if b["time_unit"] == "us" else 1.0)
    name = b["run_name"].split("/")[0]
    ours[name] = min(ms, ours.get(name, ms))
rows = [
    ("FLAC 16-bit decode", "flac -d", ours["BM_DecodeFlac16"], flac16),
    ("FLAC 24-bit decode", "flac -d", ours["BM_DecodeFlac24"], flac24),
    ("FLAC 32-bit decode", "flac -d", ours["BM_DecodeFlac32"], flac32),
    ("WAVE 24-bit decode", "sox to f64", ours["BM_DecodeWav24"], sox),
    ("source digest", "openssl dgst", ours["BM_SourceDigest"], openssl),
    ("source digest", "sha256sum", ours["BM_SourceDigest"], sha),
]
print(f"{seconds} s of stereo 48 kHz audio, one core")
print(f"{'work':<22}{'ours ms':>10}{'peer':>14}{'peer ms':>10}{'speed vs peer':>16}")
for name, peer, mine, theirs in rows:
    print(f"{name:<22}{mine:>10.1f}{peer:>14}{theirs:>10.1f}{theirs / mine:>15.2f}x")
seek = ours["BM_SeekLongFlac"]
print(f"seek + one block in a long FLAC: {seek:.3f} ms; flac -d of the whole file: {long_decode:.1f} ms "
      f"({long_decode / seek:.0f}x longer)")
PY
