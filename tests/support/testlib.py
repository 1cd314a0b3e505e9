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
