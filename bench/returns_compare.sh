#!/usr/bin/env bash
# Comparing two snapshots of one card whose 32 slots each hold a different
# full-size reel (8,388,608 frames, 64 MiB) on either side, 64 blobs in all,
# against `sha256sum` of the same 64 blob files (target: at least 1.0x as
# fast), with `openssl dgst -sha256` of them beside it. One run each, every
# file in the page cache.
#
#   bench/returns_compare.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTESSAL_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build "$build" --target returns_compare_bench -j "${JOBS:-4}" >"$build/returns_compare_bench.log" 2>&1; then
  grep -E "error|FAILED" "$build/returns_compare_bench.log" >&2 || cat "$build/returns_compare_bench.log" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The blobs, named by their SHA-256 as the store names them, and the listing
# of the two snapshots. Each reel has its own audio and its own splices.
python3 - "$work" <<'PY'
import hashlib, os, struct, sys
work = sys.argv[1]
frames = 8388608
listing = open(f"{work}/listing", "w")
def reel(seed, splices):
    data = frames * 8
    fmt = struct.pack("<HHIIHH", 3, 2, 48000, 384000, 8, 32)
    points = [frames * k // splices for k in range(1, splices)] + [frames]
    cue = struct.pack("<I", len(points)) + b"".join(
        struct.pack("<II4sIII", i, p, b"data", 0, 0, p) for i, p in enumerate(points))
    riff = 4 + (8 + len(fmt)) + (8 + data) + (8 + len(cue))
    block = bytes((seed * 131 + i * 7 + (i >> 9)) % 251 for i in range(1 << 20))
    digest = hashlib.sha256()
    path = f"{work}/reel.tmp"
    with open(path, "wb") as f:
        def put(b):
            f.write(b); digest.update(b)
        put(b"RIFF" + struct.pack("<I", riff) + b"WAVE")
        put(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        put(b"data" + struct.pack("<I", data))
        for _ in range(data // len(block)):
            put(block)
        put(b"cue " + struct.pack("<I", len(cue)) + cue)
    name = digest.hexdigest()
    os.makedirs(f"{work}/store/blobs/{name[:2]}", exist_ok=True)
    os.rename(path, f"{work}/store/blobs/{name[:2]}/{name}")
    return name, 12 + 8 + len(fmt) + 8 + data + 8 + len(cue)
slots = "123456789abcdefghijklmnopqrstuvw"
for n, c in enumerate(slots):
    for side, seed, splices in (("before", n + 1, 8), ("after", n + 101, 6)):
        name, size = reel(seed, splices)
        listing.write(f"{side} mg{c}.wav {size} {name}\n")
PY
blobs=("$work"/store/blobs/*/*)

start=$(date +%s%N)
TESSAL_BENCH_STORE=$work/store TESSAL_BENCH_LISTING=$work/listing \
  "$build/bench/returns_compare_bench" --benchmark_format=json --benchmark_out="$work/result.json" \
  --benchmark_out_format=json >/dev/null
ns_of() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $(($(date +%s%N) - start)); }
peer=$(ns_of sha256sum "${blobs[@]}")
peer_ssl=$(ns_of openssl dgst -sha256 "${blobs[@]}")

python3 - "$work/result.json" "$peer" "$peer_ssl" "${#blobs[@]}" <<'PY'
import json, sys
result, peer, peer_ssl, count = json.load(open(sys.argv[1])), int(sys.argv[2]) / 1e6, int(sys.argv[3]) / 1e6, sys.argv[4]
bench = [b for b in result["benchmarks"] if b["name"].startswith("BM_CompareFullCards")][0]
if "error_message" in bench:
    sys.exit("the benchmark failed: " + bench["error_message"])
ours = bench["real_time"]
print(f"compare of two cards of 32 full reels ({count} blobs): {ours:9.1f} ms")
print(f"  sha256sum of the same blobs:            {peer:9.1f} ms; ratio {peer / ours:5.2f}x as fast (target at least 1.0x)")
print(f"  openssl dgst -sha256 of the same blobs: {peer_ssl:9.1f} ms; ratio {peer_ssl / ours:5.2f}x as fast")
PY
