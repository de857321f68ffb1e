#!/usr/bin/env bash
# Speed of extracting a returned reel through the real binary: a full-size
# reel (8,388,608 frames, 64 MiB) of 300 splices, captured from a fusefat card
# into a snapshot store once, then `return.extract` of its slot, from request
# to answer (every splice rendered, read back, verified and published into the
# returns folder; the comparison is made before the clock starts); against a
# shell loop of `sox` trims of the same 300 splices from the same stored file.
# Speed = the peer's time / ours (1.2 or more wanted). Rounds interleave ours
# and the peer; medians. ROUNDS (default 5) sets the rounds.
#
#   bench/returns_extract.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d)

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" -j "${JOBS:-4}" --target returns_bench tessal-diskutil >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi
exec 9>/run/tessal-volumes-tests.lock
flock 9
TESSAL_DISKUTIL_TOOL=$build/tools/diskutil/tessal-diskutil
source "$root/tools/diskutil/testing/card.sh"
source "$root/bench/rounds.sh"
trap 'card_detach_all; rm -rf "$work"' EXIT

# The reel, and its splices' first and last-plus-one frames, one pair a line.
python3 - "$work" <<'PY'
import os, struct, sys, random
work = sys.argv[1]
frames = 8388608
rng = random.Random(300)
points = sorted(rng.sample(range(1, frames), 299)) + [frames]
fmt = struct.pack("<HHIIHH", 3, 2, 48000, 384000, 8, 32)
cue = struct.pack("<I", len(points)) + b"".join(
    struct.pack("<II4sIII", i, p, b"data", 0, 0, p) for i, p in enumerate(points))
riff = 4 + (8 + len(fmt)) + (8 + frames * 8) + (8 + len(cue))
with open(f"{work}/reel.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", riff) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt)
    f.write(b"data" + struct.pack("<I", frames * 8))
    # Finite floats under 0.5 in magnitude (two exponent bits cleared), so that sox clips nothing.
    for _ in range(64):
        block = bytearray(os.urandom(1 << 20))
        block[3::4] = bytes(b & 0xBE for b in block[3::4])
        f.write(block)
    f.write(b"cue " + struct.pack("<I", len(cue)) + cue)
with open(f"{work}/splices", "w") as out:
    start = 0
    for p in points:
        out.write(f"{start} {p}\n")
        start = p
PY
card_image "$work/card.img" 4D475303 96
card_put "$work/card.img" mg1.wav "$work/reel.wav"
card_attach "$work/card.img" "EXTRACT$$"

trims() {
  rm -rf "$work/trims"
  mkdir "$work/trims"
  local n=0 first end
  while read -r first end; do
    n=$((n + 1))
    sox -V1 "$1" "$work/trims/mg1-$n.wav" trim "${first}s" "=${end}s"
  done <"$work/splices"
}

ours=() peer=()
for round in $(seq "${ROUNDS:-5}"); do
  ours+=("$(bench_ms "$build/bench/returns_bench" BM_ExtractReel RETURNS_BENCH_DEVICE="$CARD_DEVICE" \
    RETURNS_BENCH_SCRATCH="$work")")
  # The peer trims the stored copy that the extraction read.
  stored=$(find "$work/store/blobs" -type f -size +60M | head -1)
  peer+=("$(wall_ms trims "$stored")")
  echo "round $round: return.extract ${ours[-1]} ms, sox trims ${peer[-1]} ms" >&2
  # The card is needed only for the first capture.
  if [[ $round == 1 ]]; then
    card_detach_all
    flock -u 9
  fi
done
o=$(median "${ours[@]}") p=$(median "${peer[@]}")
echo "return.extract of a full-size reel of 300 splices, medians of ${#ours[@]} interleaved rounds"
echo "  ours (request to answer)   $o ms"
echo "  a shell loop of sox trims  $p ms"
awk -v o="$o" -v p="$p" 'BEGIN { printf "  speed (peer / ours) %.2f (1.2 or more wanted)\n", p / o }'
echo "  $(load_note)"
