#!/usr/bin/env bash
# The write journal against the peer tools, on the same bytes in the same run:
# 2,000 appended lines against dd writing the same bytes with one durable
# write per line (oflag=dsync, bs the mean line length); creating a journal
# against dd conv=fsync of the plan line plus a flush of the folder (sync);
# hashing a full-length reel on a mounted card against
# dd iflag=direct bs=1M | sha256sum (and | openssl dgst -sha256, which uses
# the processor's SHA instructions).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target journal_bench tessal-diskutil -j "${JOBS:-4}" >"$build/journal_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/journal_bench.log" >&2 || cat "$build/journal_bench.log" >&2
  exit 1
fi
export TESSAL_DISKUTIL_TOOL=$PWD/$build/tools/diskutil/tessal-diskutil
source tools/diskutil/testing/card.sh

work=$(mktemp -d)
trap 'card_detach_all; rm -rf "$work"' EXIT
export JOURNAL_BENCH_DIR="$work"

# A full-length reel, 8,388,608 stereo frames of 32-bit floats, on a FAT32 card.
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/reel.wav" synth 8388608s pinknoise vol 0.5
card_image "$work/card.img" 4D47BE01 160
card_put "$work/card.img" mg1.wav "$work/reel.wav"
card_attach "$work/card.img" "JBENCH$$"
export JOURNAL_BENCH_CARD=$CARD_MOUNT

# Ours and the peer take turns, three rounds, and each keeps its best: the
# disk is shared with whatever else runs, and a flush costs what the disk
# happens to be doing.
ours_ms() {
  "$build/bench/journal_bench" --benchmark_filter="^$1/" --benchmark_format=json 2>/dev/null |
    python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print(b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]])'
}
peer_ms() {
  local start=$(date +%s%N)
  "$@" >/dev/null
  echo $((($(date +%s%N) - start) / 1000))e-3
}
best() { python3 -c 'import sys; print(min(float(v) for v in sys.argv[1:]))' "$@"; }

"$build/bench/journal_bench" --benchmark_filter='^BM_Create/' >/dev/null 2>&1  # writes the plan line
"$build/bench/journal_bench" --benchmark_filter='^BM_Append2000/' >/dev/null 2>&1  # writes the lines
mean=$(cat "$work/mean_line")
mkdir -p "$work/peer"
dd_appends() { rm -f "$work/peer/lines"; dd if="$work/lines.bin" of="$work/peer/lines" bs="$mean" oflag=dsync status=none; }
dd_creates() {
  rm -rf "$work/peer" && mkdir "$work/peer"
  for i in $(seq 1 50); do
    dd if="$work/plan_line.bin" of="$work/peer/$i.journal-new" conv=fsync status=none
    sync "$work/peer"
  done
}
dd_sha256sum() { dd if="$CARD_MOUNT/mg1.wav" iflag=direct bs=1M status=none | sha256sum; }
dd_openssl() { dd if="$CARD_MOUNT/mg1.wav" iflag=direct bs=1M status=none | openssl dgst -sha256; }
a=() pa=() c=() pc=() d=() ps=() po=()
for _ in 1 2 3; do
  a+=("$(ours_ms BM_Append2000)"); pa+=("$(peer_ms dd_appends)")
  c+=("$(ours_ms BM_Create)"); pc+=("$(peer_ms dd_creates)")
  d+=("$(ours_ms BM_DigestReel)"); ps+=("$(peer_ms dd_sha256sum)"); po+=("$(peer_ms dd_openssl)")
done

python3 - "$mean" "$(best "${a[@]}")" "$(best "${pa[@]}")" "$(best "${c[@]}")" "$(best "${pc[@]}")" \
  "$(best "${d[@]}")" "$(best "${ps[@]}")" "$(best "${po[@]}")" <<'PY'
import sys
mean = int(sys.argv[1])
appends, dd_appends, create, dd_creates, digest, dd_sha, dd_openssl = (float(v) for v in sys.argv[2:9])
dd_create = dd_creates / 50
print(f"2,000 appends (write + flush per line, mean line {mean} bytes): {appends:8.1f} ms")
print(f"  dd oflag=dsync bs={mean}:          {dd_appends:8.1f} ms   ours/peer {appends / dd_appends:5.2f}x  (at most 1.20 wanted)")
print(f"creating a journal:                   {create:8.2f} ms")
print(f"  dd conv=fsync + sync of the folder: {dd_create:8.2f} ms   ours/peer {create / dd_create:5.2f}x  (at most 1.50 wanted)")
print(f"hashing a 64 MiB reel on the card:    {digest:8.1f} ms")
print(f"  dd iflag=direct | sha256sum:        {dd_sha:8.1f} ms   peer/ours {dd_sha / digest:5.2f}x  (at least 0.90 wanted)")
print(f"  dd iflag=direct | openssl dgst:     {dd_openssl:8.1f} ms   peer/ours {dd_openssl / digest:5.2f}x")
PY
