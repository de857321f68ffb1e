#!/usr/bin/env bash
# Speed of source identification and assessment against the peer tools, on
# the same files in the same run: identify of a 500 MB file against
# `openssl dgst -sha256`; assessing a 10-minute 44.1 kHz 24-bit stereo file
# against `sha256sum` plus `sox FILE -n` (WAV) or `flac -d` (FLAC), and the
# same with `openssl dgst -sha256` in place of `sha256sum`.
#
#   bench/sources.sh
#   BIG_MB=1000 MINUTES=20 bench/sources.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
big_mb=${BIG_MB:-500}
minutes=${MINUTES:-10}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target sources_bench -j "${JOBS:-4}" >"$build/sources_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/sources_bench.log" >&2 || cat "$build/sources_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 32-bit stereo at 48 kHz: 384,000 bytes a second.
sox -D -n -r 48000 -c 2 -b 32 "$work/big.wav" synth $(( big_mb * 1000000 / 384000 )) whitenoise vol 0.5
sox -D -n -r 44100 -c 2 -b 24 "$work/ten.wav" synth $(( minutes * 60 )) pinknoise vol 0.5
flac -s -f -o "$work/ten.flac" "$work/ten.wav" 2>/dev/null

best_ns() {
  local best= ns start
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

openssl_big=$(best_ns openssl dgst -sha256 "$work/big.wav")
sha_wav=$(best_ns sha256sum "$work/ten.wav")
openssl_wav=$(best_ns openssl dgst -sha256 "$work/ten.wav")
sox_wav=$(best_ns sox -D "$work/ten.wav" -n)
sha_flac=$(best_ns sha256sum "$work/ten.flac")
openssl_flac=$(best_ns openssl dgst -sha256 "$work/ten.flac")
flac_d=$(best_ns flac -s -d -c "$work/ten.flac")

SOURCES_BENCH_BIG=$work/big.wav SOURCES_BENCH_WAV=$work/ten.wav SOURCES_BENCH_FLAC=$work/ten.flac \
  "$build/bench/sources_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$openssl_big" "$sha_wav" "$openssl_wav" "$sox_wav" "$sha_flac" "$openssl_flac" "$flac_d" <<'PY'
import json, os, sys
work = sys.argv[1]
openssl_big, sha_wav, openssl_wav, sox_wav, sha_flac, openssl_flac, flac_d = (int(v) / 1e6 for v in sys.argv[2:9])
ours, reads = {}, {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].split("/")[0]
        ours[name] = b["real_time"]
        if "read_per_file_byte" in b:
            reads[name] = b["read_per_file_byte"]
mb = lambda f: os.path.getsize(f"{work}/{f}") / 1e6
print(f"big file {mb('big.wav'):.0f} MB; 10-minute WAV {mb('ten.wav'):.0f} MB; as FLAC {mb('ten.flac'):.0f} MB")
print(f"{'work':<16}{'ours ms':>9}  {'peer':<30}{'peer ms':>9}  {'ratio':>8}  target")
def row(work, mine, peer, theirs, target):
    print(f"{work:<16}{mine:>9.1f}  {peer:<30}{theirs:>9.1f}  {target(mine, theirs)}")
row("identify", ours["BM_Identify"], "openssl dgst -sha256", openssl_big,
    lambda m, t: f"{t / m:>7.2f}x  speed, at least 0.90x")
for kind, peer_name, peer_ms, sha, ossl in (("WAV", "sox -n", sox_wav, sha_wav, openssl_wav),
                                            ("FLAC", "flac -d", flac_d, sha_flac, openssl_flac)):
    mine = ours[f"BM_Assess{kind.title() if kind == 'FLAC' else 'Wav'}"]
    row(f"assess {kind}", mine, f"sha256sum + {peer_name}", sha + peer_ms,
        lambda m, t: f"{m / t:>7.2f}x  time, at most 1.50x")
    row(f"assess {kind}", mine, f"openssl dgst + {peer_name}", ossl + peer_ms,
        lambda m, t: f"{m / t:>7.2f}x  time (for comparison)")
for name, r in reads.items():
    print(f"{name}: read {r:.3f} x the file")
PY
