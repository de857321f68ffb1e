#!/usr/bin/env bash
# The render of `write.prepare` for a full-length reel (8,388,608 output
# frames from a 44.1 kHz 24-bit stereo WAVE: decode, source hash, conversion,
# writer digests, flush, read-back, staged and published file hashes), against
# the sinc converter alone on the same frames (decoded beforehand, fed from
# memory). Ratio = the converter's time / ours (0.8 or more wanted). Rounds
# interleave ours and the peer; medians. ROUNDS (default 5) sets the rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessal-render-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/rounds.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target render_bench -j "${JOBS:-4}" >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi

# 7,707,034 frames at 44.1 kHz convert to exactly 8,388,608 at 48 kHz.
sox -D -n -r 44100 -c 2 -b 24 "$work/src44.wav" synth 7707034s pinknoise gain -10
mkdir "$work/out"
vars=(TESSAL_RENDER_SOURCE_44100="$work/src44.wav" TESSAL_RENDER_OUT="$work/out")

ours=() peer=()
for round in $(seq "${ROUNDS:-5}"); do
  peer+=("$(bench_ms "$build/bench/render_bench" BM_ConverterAlone44 "${vars[@]}")")
  ours+=("$(bench_ms "$build/bench/render_bench" BM_PrepareRender44 "${vars[@]}")")
  echo "round $round: converter alone ${peer[-1]} ms, write.prepare render ${ours[-1]} ms" >&2
done
o=$(median "${ours[@]}") p=$(median "${peer[@]}")
echo "write.prepare render of a full reel (8,388,608 frames from 44.1 kHz 24-bit), medians of ${#ours[@]} rounds"
echo "  ours                           $o ms"
echo "  the converter alone, same frames $p ms"
awk -v o="$o" -v p="$p" 'BEGIN { printf "  ratio (converter / ours) %.2f (0.8 or more wanted)\n", p / o }'
echo "  $(load_note)"
