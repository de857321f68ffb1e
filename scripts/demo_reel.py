#!/usr/bin/env python3
"""The reel demo: two sounds made by sox are dropped on the reel, the import
job is followed to its end, the splices are read, the first splice is split,
the split is undone and redone, and the edited reel is exported to a WAV
file; the reel's waveform is asked for until its sources are read; the sample
reel is added (its eight files made in a folder of their own, named by
TESSAL_SAMPLE_REEL) and the waveform of the longer reel read. Every line the
client sends is printed after "> ", every line the host answers after "< ".

    scripts/demo_reel.py build/host/tessal-host
"""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def main():
    host_binary = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tessal-demo-") as folder:
        kick = Path(folder) / "kick.wav"
        pad = Path(folder) / "pad.flac"
        for command in (
            ["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", str(kick), "synth", "0.5", "sine", "60:40", "fade", "0", "0.5", "0.45"],
            ["sox", "-n", "-r", "48000", "-c", "1", "-b", "24", str(pad), "synth", "2", "sine", "220", "sine", "330", "vol", "0.5"],
        ):
            print("$ " + " ".join(command))
            subprocess.run(command, check=True)

        samples = Path(folder) / "samples"
        print(f"$ TESSAL_SAMPLE_REEL={samples} {host_binary}")
        host = subprocess.Popen([host_binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                env=dict(os.environ, TESSAL_SAMPLE_REEL=str(samples)))
        numbers = iter(range(1, 1000))

        def send(frame):
            line = json.dumps(frame, separators=(",", ":"))
            print("> " + line)
            host.stdin.write(line + "\n")
            host.stdin.flush()
            answer = host.stdout.readline().rstrip("\n")
            print("< " + answer)
            return json.loads(answer)

        def ask(operation):
            return send({"frame": "request", "id": f"d{next(numbers)}", "operation": operation})["result"]

        def follow(job):
            while True:
                state = ask({"op": "reel.job", "job": job})["state"]
                if state["state"] != "running":
                    return state
                time.sleep(0.1)

        def waveform(reel, bins):
            while True:
                outcome = ask({"op": "reel.peaks", "at": reel["at"], "start": 0, "end": reel["frames"],
                               "bins": bins})["outcome"]
                if outcome["outcome"] != "building":
                    return outcome
                time.sleep(0.05)

        send({"frame": "hello", "protocol": 1, "client": "demo"})
        state = follow(ask({"op": "reel.import", "files": [str(kick), str(pad)]})["outcome"]["job"])
        at = state["reel"]["at"]
        first = ask({"op": "reel.splices", "at": at, "start": 0, "count": 128})["rows"][0]
        split = ask({"op": "reel.gesture", "at": at,
                     "gesture": {"gesture": "split", "at": first["start"] + first["frames"] // 2}})["outcome"]
        undone = ask({"op": "reel.undo", "at": split["reel"]["at"]})["outcome"]
        redone = ask({"op": "reel.redo", "at": undone["reel"]["at"]})["outcome"]
        export_reel(ask, redone["reel"]["at"], Path(folder) / "Edited reel.wav")
        waveform(redone["reel"], 8)
        sample = follow(ask({"op": "reel.sample"})["outcome"]["job"])
        print("$ ls " + str(samples / "tessal-sample-reel-1"))
        for name in sorted(os.listdir(samples / "tessal-sample-reel-1")):
            print("  " + name)
        waveform(sample["reel"], 16)
        host.stdin.close()
        status = host.wait()
        print(f"--- host exited with status {status}")


def export_reel(ask, at, destination):
    """Exports the edited reel to a new WAV file and follows the job to its end."""
    job = ask({"op": "reel.export", "at": at, "destination": str(destination)})["outcome"]["job"]
    while ask({"op": "reel.export_job", "job": job})["state"]["state"] == "working":
        time.sleep(0.02)


if __name__ == "__main__":
    main()
