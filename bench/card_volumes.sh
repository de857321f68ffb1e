#!/usr/bin/env bash
# Speed of `card.volumes` over 4 cards against the disk tool asked about the
# same 4 cards from the shell (4 runs of `tessal-diskutil info -plist`), in
# the same run; and the time 32 cards take against the 20-second budget.
# The cards are attached through the stand-in and mounted in folders of this
# script's own, so that no other card in /Volumes is counted.
#
#   bench/card_volumes.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target card_volumes_bench tessal-diskutil >/dev/null
bench=$build/bench/card_volumes_bench
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
trap 'card_detach_all; rm -rf "$work"' EXIT

# A card attached, then mounted again in $1/$2.
card_in() {
  local folder=$1 name=$2 serial=$3
  card_image "$work/$name.img" "$serial"
  card_attach "$work/$name.img" "$name"
  mkdir -p "$folder/$name"
  "$TESSAL_DISKUTIL_TOOL" unmount "$CARD_DEVICE" >/dev/null
  "$TESSAL_DISKUTIL_TOOL" mount -mountPoint "$folder/$name" "$CARD_DEVICE" >/dev/null
}

mkdir -p "$work/four" "$work/many"
for i in 1 2 3 4; do card_in "$work/four" "BENCH$i-$$" "4D47000$i"; done
for i in $(seq 1 32); do card_in "$work/many" "MANY$i-$$" "$(printf '4D48%04X' "$i")"; done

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

four_infos() {
  local mount
  for mount in "$work"/four/*; do "$TESSAL_DISKUTIL_TOOL" info -plist "$mount"; done
}

peer_ns=$(best_ns four_infos)

TESSAL_BENCH_FOUR_CARDS=$work/four TESSAL_BENCH_32_CARDS=$work/many \
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/bench.json"

python3 - "$work" "$peer_ns" <<'PY'
import json, sys
work, peer = sys.argv[1], int(sys.argv[2]) / 1e6
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours[b["run_name"].split("/")[0]] = b["real_time"]  # milliseconds
four, many = ours["BM_CardVolumes4"], ours["BM_CardVolumes32"]
print(f"card.volumes, 4 cards:  {four:8.2f} ms; 4 x tessal-diskutil info -plist from the shell: {peer:8.2f} ms; "
      f"ratio {four / peer:.2f}x (target at most 1.3x)")
print(f"card.volumes, 32 cards: {many:8.2f} ms of the 20,000 ms budget")
PY
