#!/usr/bin/env bash
# Speed of importing audio from a Morphagene card through the real binary: a
# 60-second 48 kHz stereo 32-bit float WAV on a fusefat FAT32 card, from
# `reel.import` to the finished job (decoded and digested from the card, then
# copied into an empty snapshot store and verified there), against `cp` of the
# file from the card plus `sha256sum` of the copy, in the same run: at most
# 2.5x. Printed also with `openssl dgst -sha256` in place of `sha256sum`.
# Ours and the peer take turns, three rounds; each keeps its best.
#
#   bench/reel_card.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" -j "${JOBS:-4}" --target reel_card_bench tessal-diskutil >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi
# The card tests of every checkout on this machine wait on this lock; so does
# the card this script attaches, which they would otherwise see in /Volumes.
exec 9>/run/tessal-volumes-tests.lock
flock 9
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
trap 'card_detach_all; rm -rf "$work"' EXIT

sox -D -n -r 48000 -c 2 -b 32 -e floating-point "$work/take.wav" synth 60 pinknoise vol 0.5
card_image "$work/card.img" 4D475301 96
card_put "$work/card.img" TAKE.WAV "$work/take.wav"
card_attach "$work/card.img" "IMPORT$$"
on_card=$CARD_MOUNT/TAKE.WAV

elapsed_ns() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo $(($(date +%s%N) - start))
}
best() { printf '%s\n' "$@" | sort -n | head -1; }
# The benchmark's one timed import, in nanoseconds.
bench_ns() {
  python3 -c 'import json, sys; print(int(json.load(open(sys.argv[1]))["benchmarks"][0]["real_time"] * 1e6))' "$1"
}

peer_sha=() peer_openssl=() ours=()
for _ in 1 2 3; do
  peer_sha+=("$(elapsed_ns bash -c "cp '$on_card' '$work/copy.wav' && sha256sum '$work/copy.wav'")")
  rm -f "$work/copy.wav"
  peer_openssl+=("$(elapsed_ns bash -c "cp '$on_card' '$work/copy.wav' && openssl dgst -sha256 '$work/copy.wav'")")
  rm -f "$work/copy.wav"
  REEL_CARD_BENCH_FILE=$on_card REEL_CARD_BENCH_SCRATCH=$work \
    "$build/bench/reel_card_bench" --benchmark_format=json >"$work/bench.json"
  ours+=("$(bench_ns "$work/bench.json")")
done

bytes=$(stat -c %s "$work/take.wav")
python3 - "$(best "${ours[@]}")" "$(best "${peer_sha[@]}")" "$(best "${peer_openssl[@]}")" "$bytes" <<'PY'
import sys
ours, sha, openssl = (int(v) / 1e6 for v in sys.argv[1:4])
mb = int(sys.argv[4]) / 1e6
print(f"import of a 60-second 48 kHz float WAV ({mb:.1f} MB) from a fusefat card: {ours:.1f} ms")
print(f"    cp from the card + sha256sum          {sha:9.1f} ms  ratio {ours / sha:5.2f}x  (at most 2.5x)")
print(f"    cp from the card + openssl dgst       {openssl:9.1f} ms  ratio {ours / openssl:5.2f}x  (for comparison)")
PY
