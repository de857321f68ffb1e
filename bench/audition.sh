#!/usr/bin/env bash
# The audition cache, ours and the peers in interleaved rounds on the same
# files, medians:
#  - a miss of a full-length 48 kHz float revision (8,388,608 frames, no
#    conversion: source hash, render, writer digests, flush, read-back,
#    record) against `sox` writing the same 32-bit float WAVE followed by
#    `sync` of it; speed = the peer's time / ours (0.9 or more wanted);
#  - a hit on a full-length entry (every byte hashed again) against
#    `openssl dgst -sha256` of that entry (at most 1.2 times its time wanted);
#  - a hit on a 10-second revision, open to `ready` `cached` (under 5 ms).
# Caches go to a folder on the data volume. ROUNDS (default 5) sets the rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessal-audition-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
source "$root/bench/rounds.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
if ! cmake --build "$build" --target audition_bench -j "${JOBS:-4}" >"$work/build.log" 2>&1; then
  grep -E "error|FAILED" "$work/build.log" >&2 || cat "$work/build.log" >&2
  exit 1
fi

sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/ten.wav" synth 10 pinknoise gain -10
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$work/full.wav" synth 8388608s pinknoise gain -10
mkdir "$work/out"
vars=(TESSAL_AUDITION_SOURCE_10S="$work/ten.wav" TESSAL_AUDITION_SOURCE_FULL="$work/full.wav"
  TESSAL_AUDITION_OUT="$work/out")
program=$build/bench/audition_bench

miss=() sox=() hit=() ossl=() ten=()
for round in $(seq "${ROUNDS:-5}"); do
  rm -f "$work/peer.wav"
  sox+=("$(wall_ms bash -c "sox '$work/full.wav' -e floating-point -b 32 '$work/peer.wav' && sync '$work/peer.wav'")")
  rm -f "$work/peer.wav"
  miss+=("$(bench_ms "$program" BM_MissFullLength "${vars[@]}")")
  hit+=("$(bench_ms "$program" BM_HitFullLength "${vars[@]}")")
  entry=$(find "$work/out/hit" -name '*.wav' | head -n 1)
  ossl+=("$(wall_ms openssl dgst -sha256 "$entry")")
  ten+=("$(bench_ms "$program" BM_HitTenSeconds "${vars[@]}")")
  echo "round $round: miss ${miss[-1]} ms, sox + sync ${sox[-1]} ms; hit ${hit[-1]} ms, openssl ${ossl[-1]} ms" >&2
done
m=$(median "${miss[@]}") s=$(median "${sox[@]}") h=$(median "${hit[@]}") o=$(median "${ossl[@]}") t=$(median "${ten[@]}")
echo "audition cache, medians of ${#miss[@]} interleaved rounds"
echo "miss, full-length 48 kHz float:          $m ms"
echo "  sox to 32-bit float, then sync         $s ms"
awk -v m="$m" -v s="$s" 'BEGIN { printf "  speed (peer / ours) %.2f (0.9 or more wanted)\n", s / m }'
echo "hit, full-length entry:                  $h ms"
echo "  openssl dgst -sha256 of the entry      $o ms"
awk -v h="$h" -v o="$o" 'BEGIN { printf "  ratio (ours / peer) %.2f (at most 1.20 wanted)\n", h / o }'
echo "hit, 10-second revision, open to ready:  $t ms per hit over 100 hits (under 5 wanted)"
echo "  $(load_note)"
