#!/usr/bin/env bash
# Speed of reading a card, each figure beside its peer from the shell in the
# same run:
#   - the first capture of a fusefat card of five 12 MiB reels into an empty
#     snapshot store, against `cp -r` of the mount plus `sha256sum` of its files
#     (target at most 1.5x), and a second capture into the same store (1.2x);
#   - the card-contents listing of that card against `sha256sum` of its slot
#     files (1.0x);
#   - a walk of 5,000 entries against `find` over the same tree (1.5x), on the
#     machine's disk and on a card;
#   - the reel facts of a full reel against `sha256sum` of the file (1.0x).
# Beside each `sha256sum` figure, the same with `openssl dgst -sha256`.
#
#   bench/card_reading.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target card_reading_bench tessal-diskutil >/dev/null
bench=$build/bench/card_reading_bench
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
trap 'card_detach_all; rm -rf "$work"' EXIT

# Five reels of 12 MiB each, and a full reel (8,388,608 frames, 64 MiB).
python3 - "$work" <<'PY'
import os, struct, sys
work = sys.argv[1]
def reel(path, frames, seed):
    data = frames * 8
    fmt = struct.pack("<HHIIHH", 3, 2, 48000, 384000, 8, 32)
    cue = struct.pack("<I", 1) + struct.pack("<II4sIII", 0, frames, b"data", 0, 0, frames)
    riff = 4 + (8 + len(fmt)) + (8 + data) + (8 + len(cue))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", riff) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", data))
        block = bytes((seed * 31 + i) % 251 for i in range(1 << 20))
        left = data
        while left:
            n = min(left, len(block)); f.write(block[:n]); left -= n
        f.write(b"cue " + struct.pack("<I", len(cue)) + cue)
for i in range(1, 6):
    reel(f"{work}/mg{i}.wav", 12 * (1 << 20) // 8 - 16, i)
reel(f"{work}/full.wav", 8388608, 7)
os.makedirs(f"{work}/tree")
for d in range(50):
    os.makedirs(f"{work}/tree/d{d:02}")
    for f in range(99):
        open(f"{work}/tree/d{d:02}/f{f:02}.txt", "w").close()
PY

card_image "$work/card.img" 4D475201 128
for i in 1 2 3 4 5; do card_put "$work/card.img" "MG$i.WAV" "$work/mg$i.wav"; done
card_attach "$work/card.img" "READ$$"
card_mount=$CARD_MOUNT
card_image "$work/tree.img" 4D475202 64
/usr/bin/mcopy -s -i "$work/tree.img" "$work/tree/"* ::
card_attach "$work/tree.img" "TREE$$"
tree_mount=$CARD_MOUNT

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    "${SETUP:-true}"
    start=$(date +%s%N)
    "$@" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}

clear_copy() { rm -rf "$work/copy"; }
cp_and() { cp -r "$card_mount" "$work/copy" && "$@" "$card_mount"/*.WAV; }
cp_sha256sum() { cp_and sha256sum; }
cp_openssl() { cp_and openssl dgst -sha256; }

peer_capture=$(SETUP=clear_copy best_ns cp_sha256sum)
peer_capture_ssl=$(SETUP=clear_copy best_ns cp_openssl)
peer_sums=$(best_ns sha256sum "$card_mount"/*.WAV)
peer_sums_ssl=$(best_ns openssl dgst -sha256 "$card_mount"/*.WAV)
peer_find=$(best_ns find "$work/tree")
peer_find_card=$(best_ns find "$tree_mount")
# find asking for the facts the walk keeps of every entry (size, time, serial).
peer_find_stat=$(best_ns find "$work/tree" -printf '%s %T@ %i\n')
peer_find_card_stat=$(best_ns find "$tree_mount" -printf '%s %T@ %i\n')
peer_reel=$(best_ns sha256sum "$work/full.wav")
peer_reel_ssl=$(best_ns openssl dgst -sha256 "$work/full.wav")
rm -rf "$work/copy"

mkdir -p "$work/scratch"
TESSAL_BENCH_CARD=$card_mount TESSAL_BENCH_SCRATCH=$work/scratch TESSAL_BENCH_TREE=$work/tree \
TESSAL_BENCH_CARD_TREE=$tree_mount TESSAL_BENCH_REEL=$work/full.wav \
  "$bench" --benchmark_repetitions=3 --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$peer_capture" "$peer_capture_ssl" "$peer_sums" "$peer_sums_ssl" "$peer_find" \
  "$peer_find_card" "$peer_find_stat" "$peer_find_card_stat" "$peer_reel" "$peer_reel_ssl" <<'PY'
import json, sys
work = sys.argv[1]
cap, cap_ssl, sums, sums_ssl, find, find_card, find_stat, find_card_stat, reel, reel_ssl = \
    (int(x) / 1e6 for x in sys.argv[2:])
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("run_type") == "iteration":
        name = b["name"].split("/")[0]
        ours[name] = min(ours.get(name, float("inf")), b["real_time"])
def line(what, us, peer, peer_name, target):
    print(f"{what:34} {us:9.2f} ms; {peer_name:36} {peer:9.2f} ms; ratio {us / peer:5.2f}x" +
          (f" (target at most {target}x)" if target else ""))
line("first capture, 5 x 12 MiB", ours["BM_FirstCapture"], cap, "cp -r + sha256sum", 1.5)
line("", ours["BM_FirstCapture"], cap_ssl, "cp -r + openssl dgst -sha256", None)
line("second capture", ours["BM_SecondCapture"], cap, "cp -r + sha256sum", 1.2)
line("", ours["BM_SecondCapture"], cap_ssl, "cp -r + openssl dgst -sha256", None)
line("card.contents listing", ours["BM_Contents"], sums, "sha256sum of the slot files", 1.0)
line("", ours["BM_Contents"], sums_ssl, "openssl dgst -sha256 of the slot files", None)
line("walk of 5,000 entries (disk)", ours["BM_WalkDisk"], find, "find", 1.5)
line("", ours["BM_WalkDisk"], find_stat, "find -printf '%s %T@ %i'", None)
line("walk of 5,000 entries (card)", ours["BM_WalkCard"], find_card, "find", 1.5)
line("", ours["BM_WalkCard"], find_card_stat, "find -printf '%s %T@ %i'", None)
line("read_reel of a full reel", ours["BM_ReadReel"], reel, "sha256sum", 1.0)
line("", ours["BM_ReadReel"], reel_ssl, "openssl dgst -sha256", None)
PY
