#!/usr/bin/env bash
# Speed of `write.publish`: one full-size reel (8,388,608 stereo float frames,
# 64 MiB) and options.txt onto a fresh 1 GiB FAT32 card holding only
# options.txt, from the request to `written` (written, flushed, read back,
# remounted read-only and read again, snapshotted into the store), against
# two peers on an identical fresh card:
#
#   plain      `cp` of the same reel onto the card, then `sync`;
#   same work  the plain peer, then one uncached read of the reel on the card
#              (`dd iflag=direct`) for each full read that a publish owes:
#              the read-back, the read after the read-only remount, the
#              snapshot's hash pass and store pass, and the snapshot's late
#              read of a file modified around its start, as the reel just
#              written is (READS=4 leaves that one out).
#
# Ours and both peers run interleaved, ROUNDS rounds (default 3), each on a
# card made afresh; the script prints every round, the medians and the ratios
# (peer time over ours: above 1, ours is faster). Targets: at least 0.75
# against the plain peer, at least 1.0 against the same-work peer.
#
# The card images lie in /dev/shm, as in bench/publish.sh: a card is a device
# of its own, apart from the disk that holds the journals and the store.
#
#   [ROUNDS=5] [READS=4] bench/write_publish.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-3}
reads=${READS:-5}
work=$(mktemp -d)
cards=$(mktemp -d /dev/shm/tessal-write-publish-XXXXXX)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target write_publish_bench tessal-host tessal-diskutil >/dev/null
bench=$build/bench/write_publish_bench
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
trap 'card_detach_all; rm -rf "$work" "$cards"' EXIT

# The reel as the host renders it: the source is already 48 kHz stereo float.
sox -D -n -r 48000 -c 2 -b 32 -e float "$work/source.wav" synth 8388608s pinknoise gain -6
printf '0 45875 2\r\n// firmware version 204\r\nvsop 0\r\ninop 0\r\npmin 0\r\nomod 0\r\ngnsm 0\r\nrsop 0\r\npmod 0\r\nckop 0\r\ncvop 0\r\nmcr1 2.00000\r\nmcr2 1.50000\r\nmcr3 1.33333\r\n' >"$work/options.txt"

# Cards appear under /Volumes: wait for card tests of other checkouts to end,
# and keep them waiting for the whole run.
exec 9>/run/tessal-volumes-tests.lock
flock 9

fresh_card() {  # image serial name
  card_image "$cards/$1.img" "$2" 1024
  card_put "$cards/$1.img" options.txt "$work/options.txt"
  card_attach "$cards/$1.img" "$3"
}

drop_card() {  # image
  card_detach_all
  rm -f "$cards/$1.img"
}

# Each run leaves its time in seconds in `result`; runs stay in this shell,
# so that the EXIT trap detaches whatever card a failed run left attached.
result=

# Ours: a fresh host imports the reel, renders and plans it (not timed), then
# publishes (timed). The render it made is the peers' source.
ours() {
  local round=$1
  fresh_card ours "50B0B0$(printf %02X "$round")" "WPUB$$"
  rm -rf "$work/writes" "$work/store"
  mkdir "$work/writes" "$work/store"
  TESSAL_CARD_WRITES=$work/writes TESSAL_SNAPSHOT_STORE=$work/store TESSAL_BENCH_REEL=$work/source.wav \
    TESSAL_BENCH_DEVICE=${CARD_DEVICE#/dev/} "$bench" --benchmark_format=json >"$work/bench.json" || true
  result=$(python3 - "$work/bench.json" <<'PY'
import json, sys
run = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"][0]
if run.get("error_occurred"):
    sys.exit("the benchmark failed: " + run.get("error_message", ""))
print(run["publish_s"])
PY
  )
  cp "$(ls "$work"/writes/renders/*.wav)" "$work/render.wav"
  drop_card ours
}

# A peer: cp of the render onto a fresh card and sync, then `reads` uncached
# reads of it on the card.
peer() {
  local round=$1 reads=$2 start end
  fresh_card peer "50B0C0$(printf %02X "$round")" "WPEER$$"
  cat "$work/render.wav" >/dev/null
  sync
  start=$(date +%s%N)
  cp "$work/render.wav" "$CARD_MOUNT/mg1.wav"
  sync
  for ((i = 0; i < reads; i++)); do
    dd if="$CARD_MOUNT/mg1.wav" of=/dev/null bs=1M iflag=direct status=none
  done
  end=$(date +%s%N)
  drop_card peer
  result=$(python3 -c "print(($end - $start) / 1e9)")
}

: >"$work/times"
printf '%-6s %10s %10s %10s\n' round ours plain same-work
for ((r = 1; r <= rounds; r++)); do
  ours "$r"; o=$result
  peer "$r" 0; p=$result
  peer "$r" "$reads"; s=$result
  printf '%-6s %9.2fs %9.2fs %9.2fs\n' "$r" "$o" "$p" "$s"
  echo "$o $p $s" >>"$work/times"
done

python3 - "$work/times" "$reads" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
ours, plain, same = (statistics.median(col) for col in zip(*rows))
print(f"medians: write.publish {ours:.2f} s, cp + sync {plain:.2f} s, "
      f"cp + sync + {sys.argv[2]} x dd iflag=direct {same:.2f} s")
print(f"ratio against cp + sync             {plain / ours:6.2f}x (target at least 0.75x)")
print(f"ratio against the same-work peer    {same / ours:6.2f}x (target at least 1.0x)")
PY
