#!/usr/bin/env python3
"""The road refuses to go on from an answer it did not expect: a clear
message, exit status 1, and its card taken out of the machine all the same.

    road_refuses_test.py DISKUTIL
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def main():
    diskutil = sys.argv[1]
    name = f"REFUSE{os.getpid()}"
    road = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools/road/road.py"), "--short",
                           "--host", os.path.join(HERE, "wrong_host.py"), "--diskutil", diskutil, "--name", name],
                          capture_output=True, text=True)
    print(road.stdout + road.stderr)
    failures = []
    if road.returncode != 1:
        failures.append(f"exit status {road.returncode}, not 1")
    if "✗ the road stops: `reel.import` was answered as `reel.nothing`" not in road.stdout:
        failures.append("no clear message naming the operation and the answer")
    listed = subprocess.run([diskutil, "list", "-plist"], capture_output=True, text=True).stdout
    if name in listed or os.path.exists(f"/Volumes/{name}"):
        failures.append("the card is still in the machine")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
