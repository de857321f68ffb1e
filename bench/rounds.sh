# Shared by the scripts that time ours and a peer in interleaved rounds:
# sourced, not run. Each round runs ours once and the peer once, so both see
# the same load; the scripts print medians and their ratio.

# The wall time of a command in milliseconds; its output is dropped.
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.1f\n", ns / 1e6 }'
}

# One run of one Google Benchmark of a program (one iteration): its real
# time in milliseconds. Extra arguments go to the program's environment.
bench_ms() {
  local program=$1 name=$2
  shift 2
  env "$@" "$program" --benchmark_filter="^$name(/|\$)" --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
b = json.load(sys.stdin)["benchmarks"][0]
if b.get("error_occurred"):
    sys.exit(b["run_name"] + ": " + b.get("error_message", ""))
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
print(b["real_time"] * scale)'
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The load while the rounds ran: the one-minute load average and the cores.
load_note() {
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores (other work shares them)"
}
