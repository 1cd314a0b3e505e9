#!/usr/bin/env python3
"""A day in the life of the tray, as a user lives it: no agent for a while,
the agent comes up, stops, comes back, and flaps between connected and in
error. After each step the changes are counted (of the picture, the tooltip
and the menu from the tray's TRACE lines; on Linux also the item's NewIcon
and NewToolTip signals on the bus) and so are the log lines at INFO and
above: each must be exactly what the user should see. Every wait is for a
state (a log line, a number of the link's attempts), never a fixed time.

Usage: day_test.py TRAY SIM [--emulator WRAPPER] [--bus]
--emulator runs both under Wine (the Windows build; a display is needed);
--bus runs on a private session bus with a watcher of the test's own, in a
private mount namespace (see tests/linux/private_bus.sh)."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testlib  # noqa: E402
from testlib import Failure, Told, read  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("tray")
parser.add_argument("sim")
parser.add_argument("--emulator")
parser.add_argument("--bus", action="store_true")
args = parser.parse_args()
prefix = [args.emulator] if args.emulator else []
work = tempfile.mkdtemp(prefix="kestrum-day-")
tray_log = os.path.join(work, "tray.log")
sim_log = os.path.join(work, "sim.log")

signals = []
pump = None
if args.bus:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "linux"))
    import bus_harness  # noqa: E402

    bus_harness.bus.add_signal_receiver(lambda *a, **k: signals.append(k["member"]),
                                        dbus_interface=bus_harness.ITEM, member_keyword="member")
    watcher = bus_harness.Watcher()
    pump = bus_harness.pump


def until(what, check, timeout=120):
    if not testlib.wait_for(check, timeout, 0.05, pump):
        raise Failure("timed out: " + what)


def lines():
    return [l.rstrip("\r") for l in read(tray_log).splitlines() if l.strip()]


def messages():
    return [l.split(": ", 1)[-1] for l in lines()]


def attempts():
    return sum(m.startswith("Connecting to agent at ") for m in messages())


class Counts:
    """What the tray showed and said since the last step."""

    def __init__(self):
        self.at = (0, 0)

    def take(self):
        log, sig = lines(), list(signals)
        new_log, new_sig = log[self.at[0]:], sig[self.at[1]:]
        self.at = (len(log), len(sig))
        said = [l.split(": ", 1)[-1] for l in new_log
                if any(" %s " % level in l for level in ("INFO", "WARN", "ERROR"))]
        shown = [l.split(": ", 1)[-1] for l in new_log if "TRACE" in l]
        return {
            "pictures": [m[len("Picture set: "):] for m in shown if m.startswith("Picture set: ")],
            "tooltips": [m[len("Tooltip set: "):] for m in shown if m.startswith("Tooltip set: ")],
            "menus": sum(m == "Menu set" for m in shown),
            "said": said,
            "NewIcon": new_sig.count("NewIcon"),
            "NewToolTip": new_sig.count("NewToolTip"),
        }


failures = []


def expect(step, got, pictures, tooltips, said, menus=None):
    """Checks a step's counts: the pictures and tooltips set, in order; the
    lines said at INFO and above, in order (a line given as a prefix ending in
    "*" matches any ending); on the bus, one NewIcon a picture and one
    NewToolTip a tooltip."""
    def same(lines, patterns):
        return len(lines) == len(patterns) and all(
            l.startswith(p[:-1]) if p.endswith("*") else l == p for l, p in zip(lines, patterns))
    problems = []
    if got["pictures"] != pictures:
        problems.append("pictures %r, not %r" % (got["pictures"], pictures))
    if got["tooltips"] != tooltips:
        problems.append("tooltips %r, not %r" % (got["tooltips"], tooltips))
    if not same(got["said"], said):
        problems.append("said %r, not %r" % (got["said"], said))
    if menus is not None and got["menus"] not in menus:
        problems.append("%d menus, not %r" % (got["menus"], menus))
    if args.bus and (got["NewIcon"], got["NewToolTip"]) != (len(pictures), len(tooltips)):
        problems.append("%d NewIcon and %d NewToolTip signals, not %d and %d" % (
            got["NewIcon"], got["NewToolTip"], len(pictures), len(tooltips)))
    print(("PASS " if not problems else "FAIL ") + step + ("" if not problems else ": " +
                                                           "; ".join(problems)), flush=True)
    if problems:
        failures.append(step)


def shown_whole(effect):
    """Whether EFFECT was logged since the last step, and the refresh that
    logged it has ended: the menu, set last, set after it."""
    new = messages()[counts.at[0]:]
    return effect in new and "Menu set" in new[new.index(effect):]


def tell(command, effect):
    agent.tell(command)
    until("%s after '%s'" % (effect, command), lambda: shown_whole(effect))


env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=trace")
agent = Told(prefix + [args.sim], open(sim_log, "w"))
tray = None
counts = Counts()
try:
    # The agent is away: the sample agent stops serving before the tray starts.
    agent.tell("stop")
    until("the sample agent stops serving", lambda: "stopped serving" in read(sim_log))
    with open(tray_log, "w") as out:
        tray = subprocess.Popen(prefix + [args.tray], stdout=out, stderr=subprocess.STDOUT,
                                env=env)
    until("six attempts of the link", lambda: attempts() >= 6)
    got = counts.take()
    got["said"] = [m for m in got["said"] if m not in (
        "Kestrum Tray starting...", "Tray icon created")]
    expect("no agent for six attempts: grey once, two lines", got, ["Disabled"],
           ["Kestrum - Disabled"], ["Connecting to agent at *", "Connection error: *"], [0])

    def up_again(step, said):
        agent.tell("start")
        until("the connected picture", lambda: shown_whole("Picture set: Connected"))
        until("the agent's policy", lambda: any(
            m.startswith("Updated policy") for m in messages()[counts.at[0]:]))
        expect(step, counts.take(), ["Connected"], ["Kestrum - Connected to mgmt.example"], said,
               [1, 2])

    up_again("the agent comes up: green at once, never red on the way",
             ["The connection error repeated on *", "Connected to agent"])

    def away(step):
        agent.tell("stop")
        until("the grey picture", lambda: "Picture set: Disabled" in messages()[counts.at[0]:])
        start = attempts()
        until("three more attempts", lambda: attempts() >= start + 3)
        expect(step, counts.take(), ["Disabled"], ["Kestrum - Disabled"],
               ["Disconnected from agent", "Connecting to agent at *", "Connection error: *"], [1])

    away("the agent stops: one change, and quiet while it is away")
    up_again("the agent comes back", ["The connection error repeated on *", "Connected to agent"])

    tell("connected false", "Picture set: Error")
    expect("the agent loses its server", counts.take(), ["Error"], ["Kestrum - Error: Unknown"],
           [], [1])
    tell("error Server certificate expired", "Tooltip set: Kestrum - Error: Server certificate "
         "expired")
    expect("its error becomes known", counts.take(), [],
           ["Kestrum - Error: Server certificate expired"], [], [1])
    tell("connected true", "Picture set: Connected")
    expect("the agent reaches its server again", counts.take(), ["Connected"],
           ["Kestrum - Connected to mgmt.example"], [], [1])
    # The same status again: nothing changes.
    agent.tell("push")
    until("the repeated status", lambda: sum(
        m.startswith("Updated status") for m in messages()[counts.at[0]:]) >= 1)
    expect("an agent that repeats itself", counts.take(), [], [], [], [0])
except Failure as e:
    failures.append(str(e))
    print("FAIL " + str(e))
finally:
    if tray and tray.poll() is None:
        tray.kill()
        tray.wait()
    agent.stop()

if failures:
    print(read(tray_log)[-4000:])
    print("0 passed, 1 failed")
    raise SystemExit(1)
print("1 passed, 0 failed")
