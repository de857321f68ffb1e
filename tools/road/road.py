#!/usr/bin/env python3
"""A musician's road through tessal-host, spoken on the wire as the desktop
client speaks it: sounds made with sox are imported and edited, sliced by
tempo and cut where sounds begin; the reels are kept in a project folder and
grouped in a card set; each reel is written to a FAT32 card, read back,
verified after a read-only remount and ejected; the card comes back from the
module with a reel and a setting changed, is captured and compared with what
was written; the card's settings are previewed and a splice auditioned.

    road.py --host build/host/tessal-host --diskutil build/tools/diskutil/tessal-diskutil

--check        also checks the facts on the card with real tools (mdir,
               fsck.vfat -n, sox --i, the reels' cue points) and the
               comparison's rows; used by the end-to-end test
--short        shorter audio (the test's)
--answers F    writes every result to F, one JSON object a line, for a check
               against the published contract
--chaos SEED   kills the host with SIGKILL at a point of the first publish
               drawn from SEED, starts it again and resumes the write
--require-all  a domain that answers `unavailable` fails the road instead of
               ending it early
--verbose      prints every line sent and received
--bench        the road's benchmark: three full-length reels imported,
               rendered and published to a 1 GiB card, and the same bytes
               copied to the same card with cp and sync

It prints one line per step and a summary with the time of each stage, and
always takes its card out of the machine, also when it fails. Exit status:
0 when the road ran (leaving out what needs a domain the host does not serve,
unless --require-all), 1 when the host answered something unexpected or a
check failed.
"""
import argparse
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from stages import Road  # noqa: E402
from tessal_client import Printer, Unavailable, Unexpected  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True)
    parser.add_argument("--diskutil", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--answers")
    parser.add_argument("--chaos", type=int)
    parser.add_argument("--require-all", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--bench", action="store_true")
    parser.add_argument("--name", default="TESSALROAD")
    options = parser.parse_args()

    printer = Printer()
    work = tempfile.mkdtemp(prefix="tessal-road-")
    road = Road(options, printer, work)
    status = 0
    try:
        road.run_bench() if options.bench else road.run()
        if road.missing and options.require_all:
            status = 1
    except Unavailable as stop:
        printer.line(f"  ! {stop}; the road ends here.")
        if options.require_all:
            status = 1
    except (Unexpected, AssertionError, RuntimeError) as failure:
        printer.line(f"  ✗ the road stops: {failure}")
        status = 1
    except (KeyError, IndexError, TypeError, StopIteration) as missing:
        printer.line(f"  ✗ the road stops: an answer did not hold what the road reads "
                     f"({type(missing).__name__}: {missing})")
        status = 1
    finally:
        road.close()
        road.summary()
        if options.answers:
            road.write_answers(options.answers)
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
