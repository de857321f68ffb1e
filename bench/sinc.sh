#!/usr/bin/env bash
# Speed of the sinc sample-rate converter on one core, stereo 44,100 -> 48,000
# and 192,000 -> 48,000 Hz on a full-length reel (8,388,608 output frames):
# multiply-adds per second as a fraction of the core's peak, and time against
# `sox rate -v` converting the same files in the same run (sox single-threaded,
# pinned to the same core, writing to /dev/null). With BEFORE set to a commit,
# that commit's converter is built too and run in turns with this one, on the
# same files and core, for a before-and-after figure from one run.
#
#   bench/sinc.sh                        # a full reel per rate, three rounds
#   BEFORE=main bench/sinc.sh            # and the converter of main beside it
#   OUTPUT_FRAMES=1440000 CORE=3 FMA_UNITS=2 ROUNDS=5 bench/sinc.sh
#   OTHER_BACKENDS=0 bench/sinc.sh       # only the detected backend
#
# Each round runs sox and the converters back to back on one core; the ratio
# printed is the median over the rounds of sox's time over ours.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
output_frames=${OUTPUT_FRAMES:-8388608}
core=${CORE:-$(($(nproc) - 1))}
fma_units=${FMA_UNITS:-2}
rounds=${ROUNDS:-3}
before=${BEFORE:-}
other_backends=${OTHER_BACKENDS:-1}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSAL_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target sinc_bench -j "${JOBS:-4}" >/dev/null
bench=$build/bench/sinc_bench

before_bench=
if [[ -n $before ]]; then
  # The other commit's tree, unpacked again only when the commit changes, so
  # that its build stays incremental.
  commit=$(git -C "$root" rev-parse --verify "$before^{commit}")
  before_dir=${BEFORE_BUILD_DIR:-$root/build-bench-before}
  if [[ ! -f $before_dir/commit || $(cat "$before_dir/commit") != "$commit" ]]; then
    rm -rf "$before_dir/src"
    mkdir -p "$before_dir/src"
    git -C "$root" archive "$commit" | tar -x -C "$before_dir/src"
    echo "$commit" >"$before_dir/commit"
  fi
  # This tree's build rules for the benchmarks, which build the converter's
  # from the media library alone rather than the whole tree.
  cp "$root/bench/CMakeLists.txt" "$before_dir/src/bench/CMakeLists.txt"
  cmake -S "$before_dir/src" -B "$before_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTESSAL_BENCHMARKS=ON >/dev/null
  cmake --build "$before_dir/build" --target sinc_bench -j "${JOBS:-4}" >/dev/null
  before_bench=$before_dir/build/bench/sinc_bench
  echo "${commit:0:12}" >"$work/before.commit"
fi

rates=(44100 192000)
for rate in "${rates[@]}"; do
  # The input frames that convert into the reel's output frames, rounded up.
  # Made at the input rate: with the rate after -n, sox makes them at 48 kHz
  # and resamples them, which gives another length.
  frames=$(( (output_frames * rate + 47999) / 48000 ))
  sox -r "$rate" -n -c 2 -t f64 "$work/in_$rate.f64" synth "${frames}s" pinknoise vol 0.5
  got=$(( $(stat -c %s "$work/in_$rate.f64") / 16 ))
  if ((got != frames)); then
    echo "sinc.sh: made $got input frames at $rate Hz, wanted $frames" >&2
    exit 1
  fi
done
# Other work shares the cores: the load before and after goes with the figures.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores" >"$work/load"
export TESSAL_SINC_INPUT_44100=$work/in_44100.f64 TESSAL_SINC_INPUT_192000=$work/in_192000.f64

# Rounds of sox, this converter and the other one in turn, rate by rate, so
# that a change in the machine's load falls on all of them alike; then this
# converter's other backends and the peak loop. The figures are medians over
# the rounds, with their spread.
for round in $(seq "$rounds"); do
  for rate in "${rates[@]}"; do
    start=$(date +%s%N)
    taskset -c "$core" sox --single-threaded -t f64 -r "$rate" -c 2 "$work/in_$rate.f64" \
      -t f64 /dev/null rate -v 48000
    echo $(($(date +%s%N) - start)) >>"$work/sox_$rate.ns"
    # The one that goes first changes from round to round.
    sides=(after before)
    if ((round % 2 == 0)); then sides=(before after); fi
    for side in "${sides[@]}"; do
      binary=$bench
      if [[ $side == before ]]; then binary=$before_bench; fi
      if [[ -n $binary ]]; then
        taskset -c "$core" "$binary" --benchmark_filter="BM_Convert/rate:$rate/backend:0" \
          --benchmark_format=json >"$work/${side}_${round}_$rate.json"
      fi
    done
  done
  rest='BM_FmaPeak'
  if [[ $other_backends == 1 ]]; then rest="backend:[1-9]|$rest"; fi
  taskset -c "$core" "$bench" --benchmark_filter="$rest" \
    --benchmark_format=json >"$work/after_${round}_rest.json"
done

echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/load"
cat "$work/load"

python3 - "$work" "$fma_units" "$output_frames" "$rounds" <<'PY'
import glob, json, statistics, sys
work, fma_units, output_frames, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mhz, model = None, "?"
for line in open("/proc/cpuinfo"):
    key, _, value = line.partition(":")
    key = key.strip()
    if key == "cpu MHz" and mhz is None:
        mhz = float(value)
    elif key == "model name" and model == "?":
        model = value.strip()

def runs(prefix):
    """Every run of every benchmark, by name, in the order of the rounds."""
    out = {}
    for r in range(1, rounds + 1):
        for path in sorted(glob.glob(f"{work}/{prefix}_{r}_*.json")):
            for b in json.load(open(path))["benchmarks"]:
                if b.get("error_occurred"):
                    continue
                name = b["run_name"].removesuffix("/real_time")
                out.setdefault(name, []).append(b)
    return out

def ms(b):
    return b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6

after, before = runs("after"), runs("before")
peak = after.get("BM_FmaPeak", [])
lanes = int(peak[0]["lanes"]) if peak else 0
measured = statistics.median(b["mac_per_s"] for b in peak) if peak else float("nan")
nominal = lanes * fma_units * mhz * 1e6 if mhz else float("nan")
print(f"core: {model}, {mhz:.0f} MHz in /proc/cpuinfo, {lanes} double lanes, {fma_units} FMA units")
print(f"peak: nominal {nominal / 1e9:.1f} G multiply-adds/s "
      f"({lanes} x {fma_units} x {mhz / 1e3:.3f} GHz); "
      f"measured {measured / 1e9:.1f} G/s (register-only FMA loop, i.e. at the running clock)")
print(f"{rounds} rounds; each figure is the median of the rounds, [min-max] in brackets")

def line(label, bs, sox_ns):
    """One converter: its times, its rate of multiply-adds, and the ratio to
    sox of each round (sox time / ours, the two run back to back)."""
    times = [ms(b) for b in bs]
    macs = sorted(b["mac_per_s"] for b in bs)
    med_ms, med_macs = statistics.median(times), statistics.median(macs)
    ratios = sorted(s / 1e6 / t for s, t in zip(sox_ns, times))
    print(f"  {label:22s} {med_ms:7.1f} ms [{min(times):.1f}-{max(times):.1f}]"
          f"  {med_macs / 1e9:5.1f} G multiply-adds/s [{macs[0] / 1e9:.1f}-{macs[-1] / 1e9:.1f}]"
          f"  = {100 * med_macs / nominal:4.1f}% of nominal peak, {100 * med_macs / measured:4.1f}% of measured")
    print(f"  {'':22s} ratio to sox rate -v (sox time / ours): median {statistics.median(ratios):.2f}"
          f" [{ratios[0]:.2f}-{ratios[-1]:.2f}]")
    return med_macs

commit = open(f"{work}/before.commit").read().strip() if before else ""
for rate in (44100, 192000):
    sox_ns = [int(x) for x in open(f"{work}/sox_{rate}.ns").read().split()]
    sox = sorted(n / 1e6 for n in sox_ns)
    print(f"\n{rate} -> 48000 Hz stereo, {output_frames} output frames; "
          f"sox rate -v: median {statistics.median(sox):.0f} ms [{sox[0]:.0f}-{sox[-1]:.0f}]")
    now = None
    detected = []
    for backend in (0, 2, 3):
        bs = after.get(f"BM_Convert/rate:{rate}/backend:{backend}")
        if not bs:
            continue
        label = bs[0].get("label", "?") + (" (detected)" if backend == 0 else "")
        macs = line(label, bs, sox_ns)
        if backend == 0:
            now, detected = macs, bs
    bs = before.get(f"BM_Convert/rate:{rate}/backend:0")
    if bs:
        then = line(f"before, {commit}", bs, sox_ns)
        if now:
            # By the wall clock, and by the time the core spent on each (which
            # leaves out the time the run waited for other work on the core).
            wall = sorted(b["real_time"] / a["real_time"] for a, b in zip(detected, bs))
            cpu = sorted(b["cpu_time"] / a["cpu_time"] for a, b in zip(detected, bs))
            print(f"  now / before, the same work: {statistics.median(wall):.3f}x the speed"
                  f" (median of the rounds' ratios; ratio of the medians {now / then:.3f}x);"
                  f" each round, sorted: {', '.join(f'{r:.3f}' for r in wall)};"
                  f" by CPU time: {', '.join(f'{r:.3f}' for r in cpu)}")
PY
