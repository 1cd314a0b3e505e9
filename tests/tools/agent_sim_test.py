#!/usr/bin/env python3
"""The sample agent and the tray's link, as two processes talking over the
real endpoint (a socket natively, the named pipe under Wine).

Usage: agent_sim_test.py SIM_EXE LINKWATCH_EXE [EMULATOR...]"""

import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testlib import Told  # noqa: E402

sim_exe, watch_exe = sys.argv[1], sys.argv[2]
prefix = sys.argv[3:]
windows = sim_exe.endswith(".exe")
tag = "kestrum-simtest-%d" % os.getpid()
endpoint = "\\\\.\\pipe\\" + tag if windows else "/tmp/%s.sock" % tag


class Proc(Told):
    def __init__(self, *args):
        Told.__init__(self, prefix + list(args), subprocess.PIPE, dict(os.environ, NO_COLOR="1"))
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for raw in self.p.stdout:
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.lines.put(None)

    def expect(self, text, timeout=15):
        """Waits for a line containing `text`; returns it."""
        until = time.time() + timeout
        while time.time() < until:
            try:
                line = self.lines.get(timeout=max(0.01, until - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            self.seen.append(line)
            if text in line:
                return line
        raise AssertionError("never saw %r; last lines:\n  %s" % (text, "\n  ".join(self.seen[-15:])))


sim = Proc(sim_exe, "--endpoint", endpoint)
watch = None
try:
    sim.expect("sim: serving " + endpoint)
    watch = Proc(watch_exe, "--endpoint", endpoint)
    watch.expect("Connecting to agent at " + endpoint)
    watch.expect("Connected to agent")
    watch.expect("Updated status: connected=true")
    # The opening requests, in order, exactly.
    sim.expect('<- tray 1: {"type":"subscribe"}')
    sim.expect('<- tray 1: {"type":"get_status"}')
    sim.expect('<- tray 1: {"type":"get_policy"}')

    # Pushed changes reach the link.
    sim.tell("connected false")
    watch.expect("Updated status: connected=false")
    sim.tell("policy enabled false")
    watch.expect("Updated policy: enabled=false")
    sim.tell("raw not json")
    watch.expect("Invalid response: expected ident at line 1 column 2 - not json")

    # The tray's requests reach the agent; its policy answers them.
    watch.tell("stop_agent")
    sim.expect('<- tray 1: {"type":"stop_agent"}')
    sim.expect('-> tray 1: {"type":"denied"')
    watch.expect("Sent request: StopAgent")

    # The agent drops the link; the link comes back after its delay.
    sim.tell("drop")
    watch.expect("Disconnected from agent")
    watch.expect("Connecting to agent at")
    watch.expect("Connected to agent")
    sim.expect('<- tray 2: {"type":"subscribe"}')

    # The endpoint goes away and comes back.
    sim.tell("stop")
    watch.expect("Connection error: ")
    sim.tell("start")
    watch.expect("Connected to agent")
    print("agent-sim and link: all checks passed")
    print("1 passed, 0 failed")
except AssertionError as e:
    print(e)
    print("0 passed, 1 failed")
    sys.exit(1)
finally:
    if watch:
        watch.stop()
    sim.stop()
