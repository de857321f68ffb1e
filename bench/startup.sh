#!/usr/bin/env bash
# Start-up of the host: from spawning tessal-host to reading its welcome line
# (the hello is written as soon as the process exists), against spawning
# /bin/true and waiting for it to end. Both are spawned the same way, one
# after the other, so they see the same load; each round times many spawns of
# each and the script prints the medians per round, over all rounds, and the
# ratio (/bin/true's time ÷ ours; the goal is ours at most 20 ms).
#
#   bench/startup.sh [rounds] [spawns per round]
#
# HOST=path/to/tessal-host times that binary instead of building this tree's
# (to compare with a build from before a change).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ -z ${HOST:-} ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
  cmake --build "$build" -j4 --target tessal-host >/dev/null
  HOST=$build/host/tessal-host
fi

/usr/bin/python3 - "$HOST" "${1:-5}" "${2:-100}" <<'PY'
import os, statistics, subprocess, sys, time

host, rounds, spawns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
hello = b'{"frame":"hello","protocol":1,"client":"bench"}\n'

def ours():
    start = time.perf_counter_ns()
    p = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdin.write(hello)
    p.stdin.flush()
    line = p.stdout.readline()
    elapsed = time.perf_counter_ns() - start
    p.stdin.close()
    p.wait()
    if not line.startswith(b'{"frame":"welcome"'):
        sys.exit(f"no welcome: {line!r}")
    return elapsed

def peer():
    start = time.perf_counter_ns()
    p = subprocess.Popen(["/bin/true"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdin.close()
    p.stdout.read()
    p.wait()
    return time.perf_counter_ns() - start

print(f"load average before: {os.getloadavg()[0]:.1f} ({os.cpu_count()} cores)")
all_ours, all_peer = [], []
for r in range(rounds):
    a, b = [], []
    for _ in range(spawns):
        a.append(ours())
        b.append(peer())
    all_ours += a
    all_peer += b
    mo, mp = statistics.median(a) / 1e6, statistics.median(b) / 1e6
    print(f"round {r + 1}: ours {mo:.2f} ms, /bin/true {mp:.2f} ms, ratio {mp / mo:.3f}"
          f"  (load {os.getloadavg()[0]:.1f})")
mo, mp = statistics.median(all_ours) / 1e6, statistics.median(all_peer) / 1e6
print(f"median of {rounds} x {spawns}: spawn to welcome {mo:.2f} ms, /bin/true {mp:.2f} ms, "
      f"ratio (/bin/true ÷ ours) {mp / mo:.3f}; goal ≤ 20 ms: {'met' if mo <= 20 else 'not met'}")
PY
