#!/usr/bin/env bash
# `reel.export` through the real binary of a full-length reel (8,388,608
# frames at 48 kHz) made of one 44.1 kHz 24-bit stereo FLAC source of
# 7,707,034 frames: request to `exported` (the import is not timed), against
# `sox in.flac -r 48000 -e float -b 32 out.wav rate -v` on the same file.
# Speed = the peer's time / ours (1.0 or more wanted). Rounds interleave ours
# and the peer; medians. ROUNDS (default 5) sets the rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessal-reel-export-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/rounds.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target reel_export_bench -j "${JOBS:-4}" >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi

mkdir "$work/out"
sox -D -n -r 44100 -c 2 -b 24 "$work/source.wav" synth 7707034s pinknoise gain -10
flac -s -f -o "$work/source.flac" "$work/source.wav" 2>/dev/null
rm "$work/source.wav"

ours=() peer=()
for round in $(seq "${ROUNDS:-5}"); do
  rm -f "$work/sox.wav"
  peer+=("$(wall_ms sox -D "$work/source.flac" -r 48000 -e float -b 32 "$work/sox.wav" rate -v)")
  rm -f "$work/sox.wav"
  ours+=("$(bench_ms "$build/bench/reel_export_bench" BM_ExportFlacReel REEL_EXPORT_FLAC="$work/source.flac" \
    REEL_EXPORT_OUT="$work/out")")
  echo "round $round: reel.export ${ours[-1]} ms, sox rate -v ${peer[-1]} ms" >&2
done
o=$(median "${ours[@]}") p=$(median "${peer[@]}")
echo "reel.export of a full reel from a 44.1 kHz 24-bit FLAC, medians of ${#ours[@]} interleaved rounds"
echo "  ours (request to exported)      $o ms"
echo "  sox ... rate -v to 48 kHz float $p ms"
awk -v o="$o" -v p="$p" 'BEGIN { printf "  speed (peer / ours) %.2f (1.0 or more wanted)\n", p / o }'
echo "  $(load_note)"
