"""A client of tessal-host as the desktop client speaks to it: it starts the
host as a child process, says hello, sends one request at a time, follows jobs
by polling their status operation, and prints one readable line per step.

Anything the host answers that the road did not expect stops the client with
`Unexpected`: the road never guesses past an answer it does not understand.
A refusal `unavailable` is raised as `Unavailable`, so that a road can leave
out what needs a domain this host does not serve.

Python 3 standard library only.
"""
import json
import os
import subprocess
import sys
import time


class Unexpected(Exception):
    """The host answered something the road cannot go on from."""


class Unavailable(Exception):
    """The host does not serve this operation's domain."""

    def __init__(self, op):
        super().__init__(f"the host answers `{op}` with `unavailable`: its domain is not served yet")
        self.op = op


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def short(value, limit=160):
    text = compact(value)
    return text if len(text) <= limit else text[:limit - 1] + "…"


class Printer:
    """One line per step; a progress line that is rewritten in place on a
    terminal and printed once per change otherwise."""

    def __init__(self, stream=sys.stdout):
        self.stream = stream
        self.tty = stream.isatty()
        self.open_progress = False
        self.last_progress = None

    def line(self, text):
        self.end_progress()
        print(text, file=self.stream, flush=True)

    def progress(self, text):
        if text == self.last_progress:
            return
        self.last_progress = text
        if self.tty:
            self.stream.write("\r\x1b[K" + text)
            self.stream.flush()
            self.open_progress = True
        else:
            print(text, file=self.stream, flush=True)

    def end_progress(self):
        if self.open_progress:
            self.stream.write("\n")
            self.stream.flush()
        self.open_progress = False
        self.last_progress = None


class Host:
    """One tessal-host process and its session."""

    def __init__(self, binary, env, printer, record=None, verbose=False):
        self.printer = printer
        self.record = record  # a list that receives every result, for a check against the contract
        self.verbose = verbose
        self.numbers = 0
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True, encoding="utf-8",
                                        bufsize=1)
        self.send({"frame": "hello", "protocol": 1, "client": "tessal-road"})
        welcome = self.receive()
        if welcome.get("frame") != "welcome" or welcome.get("protocol") != 1:
            raise Unexpected(f"the host did not welcome the hello: {short(welcome)}")
        self.welcome = welcome

    @property
    def pid(self):
        return self.process.pid

    def send(self, frame):
        line = compact(frame)
        if self.verbose:
            self.printer.line("    > " + line)
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except (BrokenPipeError, OSError):
            raise Unexpected(f"the host stopped reading (exit status {self.process.poll()})")

    def receive(self):
        line = self.process.stdout.readline()
        if not line:
            status = self.process.wait()
            raise Unexpected(f"the host ended the session (exit status {status}): "
                             f"{self.process.stderr.read().strip()}")
        if self.verbose:
            self.printer.line("    < " + line.rstrip("\n"))
        try:
            return json.loads(line)
        except json.JSONDecodeError:
            raise Unexpected(f"the host sent a line that is not JSON: {line[:200]!r}")

    def frame(self, operation):
        """The answer frame to one operation."""
        self.numbers += 1
        ident = f"road{self.numbers}"
        self.send({"frame": "request", "id": ident, "operation": operation})
        answer = self.receive()
        if answer.get("id") != ident:
            raise Unexpected(f"the answer to {ident} carries the id {answer.get('id')!r}: {short(answer)}")
        return answer

    def ask(self, operation):
        """The result of an operation that must be answered with one."""
        answer = self.frame(operation)
        if answer.get("frame") == "refused":
            refusal = answer.get("refusal", {})
            if refusal.get("code") == "unavailable":
                raise Unavailable(operation["op"])
            raise Unexpected(f"`{operation['op']}` was refused: {short(refusal)}")
        if answer.get("frame") != "result":
            raise Unexpected(f"`{operation['op']}` got {short(answer)}")
        result = answer.get("result", {})
        if result.get("op") != operation["op"]:
            raise Unexpected(f"`{operation['op']}` was answered as `{result.get('op')}`")
        if self.record is not None:
            self.record.append(result)
        return result

    def expect(self, value, tag, wanted, what):
        """The tagged object `value` when its `tag` is one of `wanted`; otherwise the road stops."""
        wanted = (wanted,) if isinstance(wanted, str) else tuple(wanted)
        if not isinstance(value, dict) or value.get(tag) not in wanted:
            raise Unexpected(f"{what}: expected {tag} {' or '.join(wanted)}, got {short(value, 400)}")
        return value

    def follow(self, status, job, running, describe, quiet_for=1.0, timeout=600.0):
        """Polls `status(job)` until its state is no longer one of `running`;
        after `quiet_for` seconds a progress line shows `describe(state)`."""
        started = time.monotonic()
        delay = 0.005
        while True:
            state = status(job)
            tag = state.get("state", state.get("status"))
            if tag not in running:
                self.printer.end_progress()
                return state
            elapsed = time.monotonic() - started
            if elapsed > timeout:
                raise Unexpected(f"job {job} still runs after {timeout:.0f} s: {short(state)}")
            if elapsed >= quiet_for:
                self.printer.progress(f"    … {describe(state)} ({elapsed:.0f} s)")
            time.sleep(delay)
            delay = min(delay * 2, 0.1)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def close(self):
        """Ends the session by closing the input; the host's exit status."""
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def host_environment(folders):
    """The environment the desktop client gives the host: one folder each."""
    env = dict(os.environ)
    env.update({
        "TESSAL_UNTITLED_REEL": folders["untitled"],
        "TESSAL_CARD_WRITES": folders["writes"],
        "TESSAL_SNAPSHOT_STORE": folders["snapshots"],
        "TESSAL_RETURN_FOLDER": folders["returns"],
        "TESSAL_AUDITION_CACHE": folders["audition"],
        "TESSAL_SAMPLE_REEL": folders["samples"],
    })
    return env
