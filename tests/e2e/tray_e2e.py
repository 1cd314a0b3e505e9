#!/usr/bin/env python3
"""End to end: the real kestrum-tray.exe and kestrum-agent-sim.exe under Wine
and Xvfb, driven as a user drives them (xdotool on Wine's tray window and on
the popup menu; screenshots and pixel reads for the icon).

Usage: tray_e2e.py EMULATOR TRAY_EXE SIM_EXE OUTDIR   (DISPLAY must be set)
A failed run leaves its screenshots and both logs in OUTDIR."""

import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testlib  # noqa: E402
from testlib import Failure, read, sh  # noqa: E402

emulator, tray_exe, sim_exe, outdir = sys.argv[1:5]
shutil.rmtree(outdir, ignore_errors=True)
os.makedirs(outdir)
tray_log = os.path.join(outdir, "tray.log")
sim_log = os.path.join(outdir, "agent-sim.log")
browser_log = os.path.join(outdir, "browser.log")

GREEN, AMBER, RED, GREY = (34, 197, 94), (234, 179, 8), (239, 68, 68), (107, 114, 128)
NAMES = {GREEN: "green", AMBER: "amber", RED: "red", GREY: "grey"}


def screenshot(name):
    sh("import", "-window", "root", os.path.join(outdir, name + ".png"))


# Every wait is for a state; its limit only keeps a broken run from hanging,
# and is long enough for Wine under heavy load (starting a Wine program can
# then take tens of seconds).
def keep_evidence(what):
    name = "failed-" + re.sub(r"\W+", "-", what)[:40]
    screenshot(name)
    with open(os.path.join(outdir, name + ".ps"), "w") as f:
        f.write(sh("ps", "-eo", "pid,stat,etime,args"))


def until(what, check, timeout=60.0):
    return testlib.until(what, check, timeout, 0.2, keep_evidence)


def tray_window():
    ids = sh("xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$").split()
    if not ids:
        return None
    geo = dict(re.findall(r"(\w+)=(\d+)", sh("xdotool", "getwindowgeometry", "--shell", ids[0])))
    return int(geo["X"]), int(geo["Y"]), int(geo["HEIGHT"])


def icon_colour():
    w = tray_window()
    if w is None:
        return None
    x, y, _ = w
    text = sh("import", "-window", "root", "-crop", "1x1+%d+%d" % (x + 5, y + 4), "txt:-")
    m = re.search(r"srgb\((\d+),(\d+),(\d+)\)", text)
    return tuple(int(v) for v in m.groups()) if m else None


def wait_colour(colour, what):
    until("icon turns %s (%s)" % (NAMES[colour], what), lambda: icon_colour() == colour)


def menu_window():
    """The open popup menu: Wine maps it as an unnamed window of the tray's
    own X class (the tray's hidden window is never mapped). Returns its
    (x, y, height), or None."""
    ids = sh("xdotool", "search", "--onlyvisible", "--class", r"^kestrum-tray\.exe$").split()
    if not ids:
        return None
    geo = dict(re.findall(r"(\w+)=(\d+)", sh("xdotool", "getwindowgeometry", "--shell", ids[0])))
    if not geo:
        return None
    return int(geo["X"]), int(geo["Y"]), int(geo["HEIGHT"])


def menu_open():
    return menu_window() is not None


def menus_traced():
    """How many times the tray opened and closed its popup menu (its TRACE
    lines)."""
    text = read(tray_log)
    return text.count("Popup menu opened"), text.count("Popup menu closed")


def tray_idle():
    """No menu open, none on the screen, and the tray back in its loop."""
    opened, closed = menus_traced()
    return opened == closed and not menu_open()


def open_menu():
    """Left-clicks the icon until the menu is open. A click is made only once
    the tray is idle, and one that never reached the tray (no "opened" line
    follows it) is made again."""
    until("the icon shows", lambda: icon_colour() in NAMES)
    for attempt in range(3):
        until("the tray is idle", tray_idle)
        opened, _ = menus_traced()
        x, y, h = tray_window()
        sh("xdotool", "mousemove", str(x + h // 2), str(y + h // 2))
        sh("xdotool", "click", "1")
        if testlib.wait_for(lambda: menus_traced()[0] > opened, 20, 0.1):
            # The tray took the click: now its menu's window must map.
            until("the menu's window maps", menu_open)
            return
        screenshot("click-%d-not-taken" % attempt)
    raise Failure("three clicks on the icon did not open the menu")


def wait_menu_closed():
    until("the menu closes", tray_idle)


def dismiss_menu():
    """Closes the open menu with a click outside it."""
    for _ in range(3):
        sh("xdotool", "mousemove", "700", "500")
        sh("xdotool", "click", "1")
        if testlib.wait_for(tray_idle, 5, 0.1):
            return
    wait_menu_closed()


# Wine draws 3 pixels of border, then 16 pixels per item and 9 per
# separator. The rows with the sample agent's defaults ("-" is a separator):
ROW, SEPARATOR, TOP = 16, 9, 3


def menu_rows(stop_allowed):
    rows = ["version", "-", "status", "checkin", "device", "-", "force_checkin", "view_logs",
            "open_dashboard"]
    if stop_allowed:
        rows += ["-", "stop_agent"]
    return rows + ["-", "exit_tray"]


def choose(item, stop_allowed=False, wait_closed=True):
    """Opens the menu with a left click on the icon and clicks the item."""
    open_menu()
    screenshot("menu")
    mx, my, _ = menu_window()
    y = my + TOP
    for row in menu_rows(stop_allowed):
        height = SEPARATOR if row == "-" else ROW
        if row == item:
            break
        y += height
    # Point at the item and wait until it shows highlighted (its left margin
    # changes colour), so the menu has seen the pointer before the click.
    margin = pixel(mx + 4, y + ROW // 2)
    sh("xdotool", "mousemove", str(mx + 40), str(y + ROW // 2))
    until("%s highlighted" % item, lambda: pixel(mx + 4, y + ROW // 2) != margin)
    sh("xdotool", "click", "1")
    if wait_closed:
        wait_menu_closed()


def menu_height():
    """Opens the menu, reads its window's height, and closes it again."""
    open_menu()
    height = menu_window()[2]
    dismiss_menu()
    return height


class Sim(testlib.Told):
    def __init__(self):
        testlib.Told.__init__(self, [emulator, sim_exe], open(sim_log, "a"))


def policy(change):
    """Has the sample agent push a policy change and waits until the tray's
    link has stored it."""
    updates = read(tray_log).count("Updated policy")
    sim.tell("policy " + change)
    until("the policy reached the tray", lambda: read(tray_log).count("Updated policy") > updates)


def pixel(x, y):
    return sh("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "txt:-").split("\n", 1)[-1]


def scenario(name, body):
    start = time.time()
    try:
        body()
        print("PASS %s (%.1f s)" % (name, time.time() - start))
        return True
    except Failure as e:
        print("FAIL %s: %s" % (name, e))
        return False


# A fake browser: Wine hands addresses to it instead of a real one.
fake = os.path.join(outdir, "fake-browser.sh")
with open(fake, "w") as f:
    f.write("#!/bin/sh\necho \"$1\" >> %s\n" % browser_log)
os.chmod(fake, 0o755)
subprocess.run([emulator, "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers",
                "/t", "REG_SZ", "/d", fake, "/f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

# TRACE for the tray's menu lines: the test clicks only while no menu is open.
# The agent's log folder, as an installed agent has it. (Wine's explorer, given
# a folder that does not exist, ends at once, sometimes before the test sees
# it.)
subprocess.run([emulator, "cmd", "/c", "mkdir", r"C:\ProgramData\Kestrum\logs"],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug,kestrum_tray::tray=trace")
tray = subprocess.Popen([emulator, tray_exe], stdout=open(tray_log, "w"), stderr=subprocess.STDOUT,
                        env=env)
sim = None
results = []
try:
    def no_agent():
        until("tray window", lambda: tray_window() is not None)
        wait_colour(GREY, "no agent")
        # Retried every 2 s, the icon grey all along (never the amber of an
        # attempt) and the failure said once.
        seen = set()

        def six_attempts():
            seen.add(icon_colour())
            return read(tray_log).count("Connecting to agent at \\\\.\\pipe\\kestrum-agent") >= 6
        until("six attempts of the link", six_attempts, 120)
        if seen != {GREY}:
            raise Failure("the icon showed %r while the agent was away" % sorted(seen))
        warnings = read(tray_log).count("WARN kestrum_tray::ipc::connection: Connection error: ")
        if warnings != 1:
            raise Failure("%d WARN lines for one repeated failure" % warnings)
    results.append(scenario("no agent: grey and quiet, retried every 2 s", no_agent))

    def agent_starts():
        global sim
        sim = Sim()
        until("opening requests", lambda: '<- tray 1: {"type":"get_policy"}' in read(sim_log))
        received = re.findall(r"<- tray 1: (.*)", read(sim_log))[:3]
        if received != ['{"type":"subscribe"}', '{"type":"get_status"}', '{"type":"get_policy"}']:
            raise Failure("opening requests were %r" % received)
        wait_colour(GREEN, "agent connected")
    results.append(scenario("agent starts: exactly the opening requests, green", agent_starts))

    def error_and_drop():
        sim.tell("connected false")
        wait_colour(RED, "agent lost its server")
        sim.tell("connected true")
        wait_colour(GREEN, "server back")
        sim.tell("stop")
        wait_colour(GREY, "pipe gone")
        sim.tell("start")
        wait_colour(GREEN, "pipe back")
    results.append(scenario("error red, pipe dropped grey, back green", error_and_drop))

    def force_checkin():
        count = read(sim_log).count('{"type":"force_checkin"}')
        choose("force_checkin")
        until("force_checkin at the agent",
              lambda: read(sim_log).count('<- tray 2: {"type":"force_checkin"}') > count)
    results.append(scenario("menu: Force Check-in reaches the agent", force_checkin))

    def stop_agent():
        # The menu is open when the admin allows Stop Agent: the open menu
        # changes, without a flip of the agent's connected flag.
        open_menu()
        before = menu_window()[2]
        policy("allow_stop_agent true")
        until("the open menu gains the Stop Agent rows",
              lambda: (menu_window() or (0, 0, 0))[2] > before)
        screenshot("menu-with-stop-agent")
        dismiss_menu()
        choose("stop_agent", stop_allowed=True)
        until("stop_agent at the agent", lambda: '{"type":"stop_agent"}' in read(sim_log))
    results.append(scenario("menu: the open menu gains Stop Agent when allowed", stop_agent))

    def dashboard():
        policy("dashboard_url https://mgmt.example/devices/SIM-0001")
        choose("open_dashboard", stop_allowed=True)
        until("the browser got the address",
              lambda: "https://mgmt.example/devices/SIM-0001" in read(browser_log))
        policy("dashboard_url file:///C:/Windows/System32/calc.exe")
        before = read(browser_log)
        choose("open_dashboard", stop_allowed=True)
        # The refusal is logged instead of handing the address over.
        until("the refusal is logged", lambda: "Refused to open the dashboard address" in read(tray_log))
        if read(browser_log) != before:
            raise Failure("a file: address reached the browser")
    results.append(scenario("menu: Open Dashboard (https opened, file: refused)", dashboard))

    def view_logs():
        # Explorer's window may open where the menu was: no wait for the
        # menu's area to clear.
        choose("view_logs", stop_allowed=True, wait_closed=False)
        def explorer_running():
            return "ProgramData" in sh("pgrep", "-af", "explorer")
        until("explorer with the log folder", explorer_running)
        for line in sh("pgrep", "-af", "explorer").splitlines():
            if "ProgramData" in line:
                subprocess.run(["kill", line.split()[0]])
        until("explorer gone", lambda: not explorer_running() and not menu_open())
    results.append(scenario("menu: View Logs starts explorer", view_logs))

    def exit_tray():
        choose("exit_tray", stop_allowed=True, wait_closed=False)
        status = testlib.exit_status(tray, "the tray")
        if status != 0:
            raise Failure("exit status %d" % status)
        lines = [l for l in read(tray_log).splitlines() if l.strip()]
        tail = [l.split(": ", 1)[-1] for l in lines[-2:]]
        if tail != ["Exit requested", "Kestrum Tray exiting"]:
            raise Failure("log ends with %r" % tail)
        until("icon gone", lambda: icon_colour() not in (GREEN, RED, GREY, AMBER))
    results.append(scenario("menu: Exit Tray", exit_tray))
finally:
    if tray.poll() is None:
        tray.kill()
    if sim:
        sim.stop()

passed = sum(results)
print("%d passed, %d failed" % (passed, len(results) - passed))
if passed == len(results):
    shutil.rmtree(outdir, ignore_errors=True)
sys.exit(0 if passed == len(results) else 1)
