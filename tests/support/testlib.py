"""What the Python tests and the desktop matrix share: reading a log that
may not exist yet, running a command for its output, and waiting for a
state (never for a fixed time) with a limit that only keeps a broken run
from hanging."""

import subprocess
import time


class Failure(Exception):
    pass


def read(path):
    """The file's text so far, or "" while it does not exist."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def sh(*args, **kw):
    """The command's standard output as text (its errors dropped)."""
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, **kw).stdout


def wait_for(check, timeout=60, poll=0.05, between=None):
    """The first true value `check` gives within `timeout` seconds, or None;
    `between` runs before each look (a bus to pump)."""
    end = time.monotonic() + timeout
    while True:
        if between:
            between()
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(poll)


def until(what, check, timeout=60, poll=0.05, on_timeout=None):
    """As wait_for, but a timeout raises Failure("timed out: WHAT"), after
    `on_timeout(what)` has kept what shows why (a screenshot, a process
    list)."""
    value = wait_for(check, timeout, poll)
    if value:
        return value
    if on_timeout:
        on_timeout(what)
    raise Failure("timed out: " + what)


class Told:
    """A process that takes commands on its standard input, one a line, and
    ends on "quit": the sample agent, the link watcher. Its output goes to
    `stdout` (a file, or subprocess.PIPE)."""

    def __init__(self, argv, stdout, env=None):
        self.p = subprocess.Popen(list(argv), stdin=subprocess.PIPE, stdout=stdout,
                                  stderr=subprocess.STDOUT, env=env)

    def tell(self, *commands):
        for command in commands:
            self.p.stdin.write((command + "\n").encode())
        self.p.stdin.flush()

    def stop(self, timeout=20):
        try:
            self.tell("quit")
            self.p.wait(timeout=timeout)
        except Exception:
            self.p.kill()


def exit_status(process, what, timeout=60):
    """The process's exit status once it ends; Failure("WHAT did not exit")
    when it does not within `timeout` seconds."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(what + " did not exit")
