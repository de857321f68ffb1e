#!/usr/bin/env bash
# Speed of `write.publish`: one full-size reel (8,388,608 stereo float frames,
# 64 MiB) and options.txt onto a FAT32 card holding only options.txt, from
# the request to `written`, against what a careful copy by hand costs: `cp`
# of the file onto an identical card and `sync`, two `sha256sum` reads of it
# on the card, and a `cp` of it to the store's disk. One run each (target:
# the peer's time over ours at least 0.7). Printed beside it: the same peer
# with `openssl dgst -sha256` in place of `sha256sum`.
#
# The card images lie in /dev/shm, as in bench/publish.sh: a card is a device
# of its own, apart from the disk that holds the journals and the store.
#
#   bench/write_publish.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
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

exec 9>/run/tessal-volumes-tests.lock
flock 9

# Ours first: the render it publishes is made before the clock starts.
card_image "$cards/ours.img" 50B0B001 256
card_put "$cards/ours.img" options.txt "$work/options.txt"
card_attach "$cards/ours.img" "WPUB$$"
mkdir "$work/writes" "$work/store"
TESSAL_CARD_WRITES=$work/writes TESSAL_SNAPSHOT_STORE=$work/store TESSAL_BENCH_REEL=$work/source.wav \
  TESSAL_BENCH_DEVICE=${CARD_DEVICE#/dev/} "$bench" --benchmark_format=json >"$work/bench.json" || true
grep -q error_message "$work/bench.json" && { grep error_message "$work/bench.json" >&2; exit 1; }
render=$(ls "$work"/writes/renders/*.wav)
card_detach_all

# The peer: the same bytes onto an identical card, read twice, kept on disk.
card_image "$cards/peer.img" 50B0B002 256
card_put "$cards/peer.img" options.txt "$work/options.txt"
card_attach "$cards/peer.img" "WPEER$$"
cat "$render" >/dev/null
sync
peer() {
  local hash=$1 start
  rm -f "$CARD_MOUNT/mg1.wav" "$work/kept.wav"
  sync
  start=$(date +%s%N)
  cp "$render" "$CARD_MOUNT/mg1.wav"
  sync
  $hash "$CARD_MOUNT/mg1.wav" >/dev/null
  $hash "$CARD_MOUNT/mg1.wav" >/dev/null
  cp "$CARD_MOUNT/mg1.wav" "$work/kept.wav"
  sync
  echo $(($(date +%s%N) - start))
}
peer_ns=$(peer sha256sum)
peer_openssl_ns=$(peer "openssl dgst -sha256")

python3 - "$work/bench.json" "$peer_ns" "$peer_openssl_ns" <<'PY'
import json, sys
run = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"][0]
if run.get("error_occurred"):
    sys.exit("the benchmark failed: " + run.get("error_message", ""))
ours = run["publish_s"]
peer, peer_openssl = int(sys.argv[2]) / 1e9, int(sys.argv[3]) / 1e9
print(f"write.publish of one full-size reel and options.txt   {ours:8.2f} s")
print(f"cp + sync, 2 x sha256sum, cp to disk                  {peer:8.2f} s")
print(f"ratio peer / ours                                     {peer / ours:8.2f}x (target at least 0.7x)")
print(f"the same peer with openssl dgst -sha256               {peer_openssl:8.2f} s")
print(f"ratio                                                 {peer_openssl / ours:8.2f}x")
PY
