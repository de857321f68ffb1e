#!/usr/bin/env bash
# The road's speed on full-size work, through the real binary: three
# full-length reels (8,385,600 frames at 48 kHz each, from a 44.1 kHz WAV, a
# 96 kHz AIFF and a 24-bit FLAC) imported, rendered (write.prepare) and
# published (write.publish: written, read back, remounted read-only and
# verified, snapshotted) to a 1 GiB FAT32 card image; then the same bytes
# copied to the same card with cp and sync, in the same run, and the ratio of
# the publish stage to that.
#
#   bench/road.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# Only the host and the disk-tool stand-in are needed: the build of scripts/build.
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build "$build" -j4 --target tessal-host tessal-diskutil >/dev/null
diskutil=$build/tools/diskutil/tessal-diskutil
trap '"$diskutil" reset >/dev/null 2>&1 || true' EXIT
# Card tests of other checkouts wait while the benchmark's card is in.
exec 9>/run/tessal-volumes-tests.lock
flock 9
/usr/bin/python3 "$root/tools/road/road.py" --bench --host "$build/host/tessal-host" --diskutil "$diskutil" \
  --name "ROADBENCH$$" 9>&-
