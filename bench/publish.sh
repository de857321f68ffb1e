#!/usr/bin/env bash
# Speed of publishing: 32 full-size reels (8,388,608 frames each, about
# 2 GiB) published through the engine onto a fresh 4 GiB FAT32 card (every
# reel written under a temporary name, flushed, renamed, read back, every step
# journalled), against `cp` of the same files plus `sync` onto an identical
# fresh card, one run each (target: the peer's time over ours at least 0.8).
# Printed beside it: the same with the read-only remount and its read-back.
#
# The card images lie in /dev/shm: a card is a device of its own, apart from
# the disk that holds the journals, and an image on that disk would make every
# journal flush push the card's pending bytes to the disk as well, which no
# real card write does (and which `cp` escapes until its one `sync`).
#
#   bench/publish.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)
cards=$(mktemp -d /dev/shm/tessal-publish-XXXXXX)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target publish_bench tessal-diskutil >/dev/null
bench=$build/bench/publish_bench
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
trap 'card_detach_all; rm -rf "$work" "$cards"' EXIT

# 32 reels of 8,388,608 stereo 32-bit float frames, each of other bytes.
mkdir "$work/reels"
python3 - "$work/reels" <<'PY'
import struct, sys
codes = "123456789abcdefghijklmnopqrstuvw"
frames = 8388608
data = frames * 8
fmt = struct.pack("<HHIIHH", 3, 2, 48000, 384000, 8, 32)
base = bytes(range(256)) * 4096
for n, code in enumerate(codes):
    block = bytes([n]) + base[1:]
    with open(f"{sys.argv[1]}/mg{code}.wav", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", data))
        for _ in range(data // len(block)):
            f.write(block)
PY

# Cards appear under /Volumes: wait for card tests of other checkouts to end,
# and keep them waiting while these cards are attached.
exec 9>/run/tessal-volumes-tests.lock
flock 9

# The peer first: cp of the reels onto its card, then sync.
card_image "$cards/peer.img" 50B0A002 4096
card_attach "$cards/peer.img" "PEER$$"
cat "$work"/reels/* >/dev/null
sync
start=$(date +%s%N)
cp "$work"/reels/* "$CARD_MOUNT"/
sync
peer_ns=$(($(date +%s%N) - start))
card_detach_all
rm "$cards/peer.img"

card_image "$cards/ours.img" 50B0A001 4096
card_attach "$cards/ours.img" "OURS$$"
cat "$work"/reels/* >/dev/null
sync
mkdir "$work/journals"
TESSAL_BENCH_REELS=$work/reels TESSAL_BENCH_MOUNT=$CARD_MOUNT TESSAL_BENCH_JOURNALS=$work/journals \
  "$bench" --benchmark_format=json >"$work/bench.json"

python3 - "$work/bench.json" "$peer_ns" <<'PY'
import json, sys
run = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"][0]
if run.get("error_occurred"):
    sys.exit("the benchmark failed: " + run.get("error_message", ""))
peer = int(sys.argv[2]) / 1e9
ours, remount, files = run["publish_s"], run["remount_s"], int(run["files"])
print(f"published {files} reels through the engine  {ours:8.2f} s")
print(f"  of which writing the temporaries         {run['TempWritten']:8.2f} s")
print(f"  of which reading back                    {run['ReadBack']:8.2f} s")
print(f"cp of the same files + sync               {peer:8.2f} s")
print(f"ratio peer / ours                          {peer / ours:8.2f}x (target at least 0.8x)")
print(f"read-only remount and read-back            {remount:8.2f} s")
print(f"ratio peer / (ours + remount)              {peer / (ours + remount):8.2f}x")
PY
