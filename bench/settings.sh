#!/usr/bin/env bash
# Speed of the settings domain, each against its peer in the same run:
# - `settings.read_card` then `settings.open` on a card whose options.txt is
#   64 KiB, against `cat` of that file through the same mount piped into
#   `sha256sum` (target: at most 2x their time); `openssl dgst -sha256` in
#   place of sha256sum is printed beside it;
# - the first fallback of the settings memory over 500 stored complete
#   snapshots, against `sha256sum` of their manifest files (target: at least
#   0.5x their speed), and the same with `openssl dgst -sha256`.
# The card is attached through the stand-in and mounted in a folder of this
# script's own.
#
#   bench/settings.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j4 --target settings_bench tessal-diskutil >/dev/null
bench=$build/bench/settings_bench
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
trap 'card_detach_all; rm -rf "$work"' EXIT

# options.txt of exactly 65,536 bytes: the module's keys, then comment lines.
python3 - "$work/options.txt" <<'PY'
import sys
text = "1 45875 0\r\n// firmware version 204\r\n"
for key, value in [("vsop", "0"), ("inop", "0"), ("pmin", "0"), ("omod", "0"), ("gnsm", "0"), ("rsop", "0"),
                   ("pmod", "0"), ("ckop", "0"), ("cvop", "0"), ("mcr1", "2.00000"), ("mcr2", "1.50000"),
                   ("mcr3", "1.33333")]:
    text += f"{key} {value}\r\n"
line = "// " + "n" * 60 + "\r\n"
while len(text) + len(line) <= 65536:
    text += line
text += "/" * (65536 - len(text))
open(sys.argv[1], "wb").write(text.encode())
PY
card_image "$work/card.img" 4D475E77
card_put "$work/card.img" options.txt "$work/options.txt"
card_attach "$work/card.img" "SETBENCH-$$"
mkdir -p "$work/cards/SETBENCH"
"$TESSAL_DISKUTIL_TOOL" unmount "$CARD_DEVICE" >/dev/null
"$TESSAL_DISKUTIL_TOOL" mount -mountPoint "$work/cards/SETBENCH" "$CARD_DEVICE" >/dev/null
file=$work/cards/SETBENCH/options.txt
mkdir -p "$work/store"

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
cat_sha256sum() { cat "$file" | sha256sum; }
cat_openssl() { cat "$file" | openssl dgst -sha256; }

TESSAL_BENCH_SETTINGS_CARDS=$work/cards TESSAL_BENCH_SNAPSHOT_STORE=$work/store \
  "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/bench.json"

card_peer=$(best_ns cat_sha256sum)
card_openssl=$(best_ns cat_openssl)
manifests=("$work"/store/manifests/*.json)
store_peer=$(best_ns sha256sum "${manifests[@]}")
store_openssl=$(best_ns openssl dgst -sha256 "${manifests[@]}")

python3 - "$work" "$card_peer" "$card_openssl" "$store_peer" "$store_openssl" "${#manifests[@]}" <<'PY'
import json, sys
work = sys.argv[1]
card_peer, card_openssl, store_peer, store_openssl = (int(x) / 1e6 for x in sys.argv[2:6])
count = sys.argv[6]
ours = {}
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        ours[b["run_name"].split("/")[0]] = b["real_time"]  # milliseconds
read, fallback = ours["BM_ReadCardThenOpen"], ours["BM_FirstFallback"]
print(f"read_card + open, 64 KiB: {read:8.3f} ms; cat | sha256sum {card_peer:8.3f} ms: "
      f"{read / card_peer:.2f}x their time (target at most 2x); "
      f"with openssl dgst {card_openssl:8.3f} ms: {read / card_openssl:.2f}x")
print(f"first fallback, {count} snapshots: {fallback:8.3f} ms; sha256sum of the manifests {store_peer:8.3f} ms: "
      f"{store_peer / fallback:.2f}x their speed (target at least 0.5x); "
      f"with openssl dgst {store_openssl:8.3f} ms: {store_openssl / fallback:.2f}x")
PY
