#!/usr/bin/env python3
"""The musician's road as an end-to-end test: tools/road/road.py with shorter
audio, every domain required (one answering `unavailable` fails it), and its
checks on (the card's files by mdir, fsck.vfat -n, every reel by
sox --i and its cue points, the comparison of the returned card), then every
result it received checked against the contract the host publishes.

    road_test.py HOST DISKUTIL PRINT_CONTRACT [road.py options such as --chaos 7]

Run through tessal-cards-apart, which keeps its cards apart from other tests'.
"""
import json
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    host, diskutil, print_contract = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="tessal-road-test-") as work:
        answers = os.path.join(work, "answers.jsonl")
        road = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tools/road/road.py"), "--host", host,
                               "--diskutil", diskutil, "--check", "--short", "--require-all", "--answers", answers,
                               "--name", f"ROAD{os.getpid()}"] + sys.argv[4:])
        if road.returncode != 0:
            return road.returncode
        contract = os.path.join(work, "contract.json")
        with open(contract, "w") as f:
            subprocess.run([print_contract], stdout=f, check=True)
        with open(answers) as f:
            checks = "".join(json.dumps({"document": "OperationResult", "instance": json.loads(line)}) + "\n"
                             for line in f)
        validated = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tests/tools/validate_contract.py"),
                                    contract], input=checks, text=True, capture_output=True)
        count = checks.count("\n")
        if validated.returncode != 0:
            print(f"answers that do not meet the contract (of {count}):\n{validated.stdout}")
            return 1
        print(f"all {count} answers meet the published contract")
    return 0


if __name__ == "__main__":
    sys.exit(main())
