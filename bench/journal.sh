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

"$build/bench/journal_bench" --benchmark_format=json --benchmark_out="$work/result.json" \
  --benchmark_out_format=json >/dev/null

best_ns() {
  local best= ns start
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >/dev/null
    ns=$(($(date +%s%N) - start))
    if [[ -z $best || $ns -lt $best ]]; then best=$ns; fi
  done
  echo "$best"
}
mean=$(cat "$work/mean_line")
mkdir -p "$work/peer"
dd_appends() { dd if="$work/lines.bin" of="$work/peer/lines" bs="$mean" oflag=dsync status=none; rm -f "$work/peer/lines"; }
dd_creates() {
  for i in $(seq 1 50); do
    dd if="$work/plan_line.bin" of="$work/peer/$i.journal-new" conv=fsync status=none
    sync "$work/peer"
  done
  rm -f "$work/peer/"*.journal-new
}
dd_sha256sum() { dd if="$CARD_MOUNT/mg1.wav" iflag=direct bs=1M status=none | sha256sum; }
dd_openssl() { dd if="$CARD_MOUNT/mg1.wav" iflag=direct bs=1M status=none | openssl dgst -sha256; }
appends_ns=$(best_ns dd_appends)
creates_ns=$(best_ns dd_creates)
sha256sum_ns=$(best_ns dd_sha256sum)
openssl_ns=$(best_ns dd_openssl)

python3 - "$work" "$mean" "$appends_ns" "$creates_ns" "$sha256sum_ns" "$openssl_ns" <<'PY'
import json, sys
work, mean = sys.argv[1], int(sys.argv[2])
dd_appends, dd_creates, dd_sha, dd_openssl = (int(v) / 1e6 for v in sys.argv[3:7])
dd_create = dd_creates / 50
ours = {}
for b in json.load(open(f"{work}/result.json"))["benchmarks"]:
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
    ours[b["name"].split("/")[0]] = b["real_time"] * scale
appends, create, digest = ours["BM_Append2000"], ours["BM_Create"], ours["BM_DigestReel"]
print(f"2,000 appends (write + flush per line, mean line {mean} bytes): {appends:8.1f} ms")
print(f"  dd oflag=dsync bs={mean}:        {dd_appends:8.1f} ms   ours/peer {appends / dd_appends:5.2f}x  (at most 1.20 wanted)")
print(f"creating a journal:                 {create:8.2f} ms")
print(f"  dd conv=fsync + sync of the folder: {dd_create:6.2f} ms   ours/peer {create / dd_create:5.2f}x  (at most 1.50 wanted)")
print(f"hashing a 64 MiB reel on the card:  {digest:8.1f} ms")
print(f"  dd iflag=direct | sha256sum:      {dd_sha:8.1f} ms   peer/ours {dd_sha / digest:5.2f}x  (at least 0.90 wanted)")
print(f"  dd iflag=direct | openssl dgst:   {dd_openssl:8.1f} ms   peer/ours {dd_openssl / digest:5.2f}x")
PY
