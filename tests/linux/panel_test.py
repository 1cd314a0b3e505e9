#!/usr/bin/env python3
"""The Linux tray in a real panel: xfce4-panel 4.18 under Xvfb, with the
native sample agent on the test's own socket. The icon's colour on the
screen follows the agent untouched (green, red, grey, green); a right click
opens the menu and choosing Force Check-in reaches the agent; Exit Tray ends
the program with status 0 and the icon leaves the panel. Screenshots go to
OUTDIR (kept when a check fails, with both logs).

Runs inside a private mount namespace, a private HOME and a private session
bus, with DISPLAY set: see panel_test.sh.

With PANEL_TEST_END=sigterm it only checks that the tray shows in the panel
and follows the agent, then ends it with SIGTERM (status 0, "Kestrum Tray
exiting" last): the check of an installed package.

Usage: panel_test.py TRAY SIM OUTDIR"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testlib  # noqa: E402
from testlib import Failure, read, sh  # noqa: E402

tray_exe, sim_exe, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
tray_log = os.path.join(outdir, "tray.log")
sim_log = os.path.join(outdir, "agent-sim.log")
panel_log = os.path.join(outdir, "panel.log")
COLOURS = {(34, 197, 94): "green", (234, 179, 8): "amber", (239, 68, 68): "red",
           (107, 114, 128): "grey"}
failures = []


def screenshot(name):
    sh("import", "-window", "root", "-depth", "8", os.path.join(outdir, name + ".png"))


def until(what, check, timeout=60):
    return testlib.until(what, check, timeout, 0.1,
                         lambda w: screenshot("failed-" + re.sub(r"\W+", "-", w)[:40]))


def grab(x, y, w, h):
    """Screen pixels of a rectangle as rows of (r, g, b)."""
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "-crop",
                          "%dx%d+%d+%d" % (w, h, x, y), "rgb:-"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    if len(raw) < w * h * 3:
        return []
    return [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]


def icon():
    """The icon's screen colour in the panel (the top 30 rows) and its
    centre, or None."""
    found = {}
    for y, row in enumerate(grab(0, 0, 1024, 30)):
        for x, rgb in enumerate(row):
            if rgb in COLOURS:
                found.setdefault(COLOURS[rgb], []).append((x, y))
    if not found:
        return None
    name, points = max(found.items(), key=lambda kv: len(kv[1]))
    if len(points) < 8:
        return None
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return name, ((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)


def menu_rows():
    """The open menu below the panel (the screen is black elsewhere): its
    left edge and the centre line of each row of text, top to bottom."""
    top = 31
    rows = grab(0, top, 1024, 400)
    lit = [(x, y) for y, row in enumerate(rows) for x, rgb in enumerate(row) if rgb != (0, 0, 0)]
    if not lit:
        return None
    left = min(x for x, _ in lit)
    right = max(x for x, _ in lit)
    # Text is darker than the menu's light background and its separators.
    inked = [y for y, row in enumerate(rows)
             if any(max(rgb) < 170 and rgb != (0, 0, 0) for rgb in row[left + 2:right - 1])]
    bands, start, last = [], None, None
    for y in inked:
        if start is None:
            start = y
        elif y > last + 3:
            bands.append((start + last) // 2 + top)
            start = y
        last = y
    if start is not None:
        bands.append((start + last) // 2 + top)
    return left, bands


def wait_colour(name, why):
    until("the icon turns %s (%s)" % (name, why), lambda: (icon() or ("", 0))[0] == name)


def tell(command):
    sim.stdin.write((command + "\n").encode())
    sim.stdin.flush()


# The rows of text in the menu with the sample agent's defaults: version,
# status, last check-in, device, then the actions.
ROWS = ["version", "status", "checkin", "device", "force_checkin", "view_logs",
        "open_dashboard", "exit_tray"]


def open_menu():
    """Right-clicks the icon; the panel asks the item for its menu (which the
    item logs) and shows it with all its rows."""
    shown = read(tray_log).count("Popup menu about to show")
    _, (x, y) = until("the icon is in the panel", icon)
    sh("xdotool", "mousemove", str(x), str(y))
    sh("xdotool", "click", "3")
    until("the panel asks for the menu",
          lambda: read(tray_log).count("Popup menu about to show") > shown)
    return until("the menu shows its %d rows" % len(ROWS),
                 lambda: (lambda m: m if m and len(m[1]) == len(ROWS) else None)(menu_rows()))


def choose(item):
    events = read(tray_log).count("Menu event: " + item)
    left, bands = open_menu()
    screenshot("menu")
    sh("xdotool", "mousemove", str(left + 60), str(bands[ROWS.index(item)]))
    sh("xdotool", "click", "1")
    until("%s reaches the tray" % item,
          lambda: read(tray_log).count("Menu event: " + item) > events)


env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug,kestrum_tray::tray=trace")
panel = subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=open(panel_log, "w"),
                         stderr=subprocess.STDOUT)
sim = subprocess.Popen([sim_exe], stdin=subprocess.PIPE, stdout=open(sim_log, "w"),
                       stderr=subprocess.STDOUT)
tray = subprocess.Popen([tray_exe], stdout=open(tray_log, "w"), stderr=subprocess.STDOUT, env=env)
try:
    try:
        wait_colour("green", "agent connected")
        screenshot("panel")
        tell("connected false")
        wait_colour("red", "agent lost its server")
        tell("stop")
        wait_colour("grey", "agent gone")
        tell("connected true")
        tell("start")
        wait_colour("green", "agent back")

        if os.environ.get("PANEL_TEST_END") == "sigterm":
            tray.send_signal(15)
            status = tray.wait(timeout=60)
            lines = [l.split(": ", 1)[-1] for l in read(tray_log).splitlines() if l.strip()]
            if status != 0 or lines[-1:] != ["Kestrum Tray exiting"]:
                raise Failure("SIGTERM: status %r, last line %r" % (status, lines[-1:]))
            until("the icon leaves the panel", lambda: icon() is None)
            raise StopIteration
        before = read(sim_log).count('"force_checkin"')
        choose("force_checkin")
        until("force_checkin at the agent",
              lambda: read(sim_log).count('"force_checkin"') > before)

        choose("exit_tray")
        status = testlib.exit_status(tray, "the tray")
        if status != 0:
            raise Failure("exit status %d" % status)
        lines = [l.split(": ", 1)[-1] for l in read(tray_log).splitlines() if l.strip()]
        if lines[-2:] != ["Exit requested", "Kestrum Tray exiting"]:
            raise Failure("log ends with %r" % lines[-2:])
        until("the icon leaves the panel", lambda: icon() is None)
    except StopIteration:
        pass
    except Failure as e:
        failures.append(str(e))
finally:
    if tray.poll() is None:
        tray.kill()
    try:
        tell("quit")
        sim.wait(timeout=10)
    except Exception:
        sim.kill()
    panel.terminate()
    try:
        panel.wait(timeout=10)
    except subprocess.TimeoutExpired:
        panel.kill()

if failures:
    print("\n".join("FAIL " + f for f in failures))
    print(read(tray_log))
    print("0 passed, 1 failed")
    sys.exit(1)
print("PASS the icon follows the agent in xfce4-panel; Force Check-in and Exit Tray from its menu")
print("1 passed, 0 failed")
