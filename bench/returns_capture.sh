#!/usr/bin/env bash
# Speed of capturing a returned card through the real binary: a fusefat FAT32
# card holding 32 full-size reels (8,388,608 frames, 64 MiB each, each its own
# audio) and options.txt, from `return.capture` to the captured state, into an
# empty snapshot store; against `cp -r` of the mounted card to the store's
# disk plus `sha256sum` of the copies, in the same run: at least 0.6x as fast
# (the capture reads every file twice by design). Printed also with
# `openssl dgst -sha256` in place of `sha256sum`. One run each.
#
#   bench/returns_capture.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" -j "${JOBS:-4}" --target returns_bench tessal-diskutil >"$work/build.log" 2>&1; then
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

card_image "$work/card.img" 4D475302 2400
python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
frames = 8388608
fmt = struct.pack("<HHIIHH", 3, 2, 48000, 384000, 8, 32)
points = [frames * k // 8 for k in range(1, 8)] + [frames]
cue = struct.pack("<I", len(points)) + b"".join(
    struct.pack("<II4sIII", i, p, b"data", 0, 0, p) for i, p in enumerate(points))
riff = 4 + (8 + len(fmt)) + (8 + frames * 8) + (8 + len(cue))
with open(f"{work}/reel.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    f.write(b"data" + struct.pack("<I", frames * 8))
    for _ in range(64):
        f.write(os.urandom(1 << 20))
    f.write(b"cue " + struct.pack("<I", len(cue)) + cue)
PY
for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32; do
  # Each reel its own audio: a few different bytes at the start of its samples.
  printf 'slot %08d' "$n" | dd of="$work/reel.wav" bs=1 seek=44 conv=notrunc status=none
  card_put "$work/card.img" "mg$n.wav" "$work/reel.wav"
done
printf '1 0 0\nvsop 1\n' >"$work/options.txt"
card_put "$work/card.img" options.txt "$work/options.txt"
rm -f "$work/reel.wav"
card_attach "$work/card.img" "CAPTURE$$"

elapsed_ns() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  echo $(($(date +%s%N) - start))
}
peer_sha=$(elapsed_ns bash -c "cp -r '$CARD_MOUNT' '$work/copy' && sha256sum '$work/copy'/*")
rm -rf "$work/copy"
peer_openssl=$(elapsed_ns bash -c "cp -r '$CARD_MOUNT' '$work/copy' && openssl dgst -sha256 '$work/copy'/*")
rm -rf "$work/copy"
RETURNS_BENCH_DEVICE=$CARD_DEVICE RETURNS_BENCH_SCRATCH=$work \
  "$build/bench/returns_bench" --benchmark_filter=BM_CaptureCard --benchmark_format=json >"$work/bench.json"

python3 - "$work/bench.json" "$peer_sha" "$peer_openssl" <<'PY'
import json, sys
bench = json.load(open(sys.argv[1]))["benchmarks"][0]
if "error_message" in bench:
    sys.exit("the benchmark failed: " + bench["error_message"])
ours = bench["real_time"]
sha, openssl = int(sys.argv[2]) / 1e6, int(sys.argv[3]) / 1e6
print(f"capture of a card of 32 full-size reels ({int(bench['files'])} files): {ours:9.1f} ms")
print(f"    cp -r of the card + sha256sum     {sha:9.1f} ms  ratio {sha / ours:5.2f}x as fast  (at least 0.6x)")
print(f"    cp -r of the card + openssl dgst  {openssl:9.1f} ms  ratio {openssl / ours:5.2f}x as fast  (for comparison)")
PY
