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

emulator, tray_exe, sim_exe, outdir = sys.argv[1:5]
shutil.rmtree(outdir, ignore_errors=True)
os.makedirs(outdir)
tray_log = os.path.join(outdir, "tray.log")
sim_log = os.path.join(outdir, "agent-sim.log")
browser_log = os.path.join(outdir, "browser.log")

GREEN, AMBER, RED, GREY = (34, 197, 94), (234, 179, 8), (239, 68, 68), (107, 114, 128)
NAMES = {GREEN: "green", AMBER: "amber", RED: "red", GREY: "grey"}


def sh(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, **kw).stdout


def screenshot(name):
    sh("import", "-window", "root", os.path.join(outdir, name + ".png"))


class Failure(Exception):
    pass


def until(what, check, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        if check():
            return
        time.sleep(0.2)
    screenshot("failed-" + re.sub(r"\W+", "-", what)[:40])
    raise Failure("timed out: " + what)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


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


def menu_open():
    """Whether a popup menu shows: the menu opens at the top left of the
    screen, where column 1 is otherwise the black background (Wine's tray
    window starts at column 3)."""
    text = sh("import", "-window", "root", "-crop", "1x1+1+60", "txt:-")
    return bool(text) and "#000000" not in text


def open_menu():
    x, y, h = tray_window()
    sh("xdotool", "mousemove", str(x + h // 2), str(y + h // 2))
    time.sleep(0.3)
    sh("xdotool", "click", "1")
    until("the menu opens", menu_open, timeout=10)
    time.sleep(0.3)


def wait_menu_closed():
    until("the menu closes", lambda: not menu_open(), timeout=10)


def dismiss_menu():
    """Closes the open menu with a click outside it."""
    for _ in range(3):
        sh("xdotool", "mousemove", "700", "500")
        time.sleep(0.2)
        sh("xdotool", "click", "1")
        end = time.time() + 3
        while time.time() < end:
            if not menu_open():
                return
            time.sleep(0.2)
    wait_menu_closed()


# Wine draws the menu at the top left (the icon is there): 3 pixels of
# border, then 16 pixels per item and 9 per separator. The rows with the
# sample agent's defaults ("-" is a separator):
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
    y = TOP
    for row in menu_rows(stop_allowed):
        height = SEPARATOR if row == "-" else ROW
        if row == item:
            break
        y += height
    sh("xdotool", "mousemove", "40", str(y + ROW // 2))
    time.sleep(0.3)
    sh("xdotool", "click", "1")
    if wait_closed:
        wait_menu_closed()


def menu_height():
    """Opens the menu, measures its height on the screen (the rows of column 1
    that are not the black background), and closes it again."""
    open_menu()
    column = sh("import", "-window", "root", "-crop", "1x600+1+0", "txt:-")
    dismiss_menu()
    height = 0
    for line in column.splitlines()[1:]:
        if "#000000" in line:
            break
        height += 1
    return height


class Sim:
    def __init__(self):
        self.p = subprocess.Popen([emulator, sim_exe], stdin=subprocess.PIPE,
                                  stdout=open(sim_log, "a"), stderr=subprocess.STDOUT)

    def tell(self, command):
        self.p.stdin.write((command + "\n").encode())
        self.p.stdin.flush()

    def stop(self):
        try:
            self.tell("quit")
            self.p.wait(timeout=20)
        except Exception:
            self.p.kill()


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

env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug")
tray = subprocess.Popen([emulator, tray_exe], stdout=open(tray_log, "w"), stderr=subprocess.STDOUT,
                        env=env)
sim = None
results = []
try:
    def no_agent():
        until("tray window", lambda: tray_window() is not None)
        wait_colour(GREY, "no agent")
        until("two failed attempts",
              lambda: read(tray_log).count("WARN kestrum_tray::ipc::connection: Connection error: ") >= 2)
        assert_in = r"Connecting to agent at \\.\pipe\kestrum-agent"
        if assert_in not in read(tray_log):
            raise Failure("no 'Connecting to agent at' line")
    results.append(scenario("no agent: grey, retried every 2 s", no_agent))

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
        before = menu_height()
        updates = read(tray_log).count("Updated policy")
        sim.tell("policy allow_stop_agent true")
        until("the policy reached the tray", lambda: read(tray_log).count("Updated policy") > updates)
        if menu_height() != before:
            raise Failure("the menu changed before the agent's connected flag flipped")
        # The menu follows the policy once the agent's connected flag flips.
        sim.tell("connected false")
        wait_colour(RED, "flip")
        sim.tell("connected true")
        wait_colour(GREEN, "flip back")
        if menu_height() <= before:
            raise Failure("no Stop Agent row after the menu was rebuilt")
        choose("stop_agent", stop_allowed=True)
        until("stop_agent at the agent", lambda: '{"type":"stop_agent"}' in read(sim_log))
    results.append(scenario("menu: Stop Agent once allowed", stop_agent))

    def dashboard():
        sim.tell("policy dashboard_url https://mgmt.example/devices/SIM-0001")
        choose("open_dashboard", stop_allowed=True)
        until("the browser got the address",
              lambda: "https://mgmt.example/devices/SIM-0001" in read(browser_log))
        sim.tell("policy dashboard_url file:///C:/Windows/System32/calc.exe")
        time.sleep(1)
        before = read(browser_log)
        choose("open_dashboard", stop_allowed=True)
        until("the refusal is logged", lambda: "Refused to open the dashboard address" in read(tray_log))
        time.sleep(1)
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
        until("explorer gone", lambda: not explorer_running() and not menu_open(), timeout=15)
    results.append(scenario("menu: View Logs starts explorer", view_logs))

    def exit_tray():
        choose("exit_tray", stop_allowed=True, wait_closed=False)
        try:
            status = tray.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the tray did not exit")
        if status != 0:
            raise Failure("exit status %d" % status)
        lines = [l for l in read(tray_log).splitlines() if l.strip()]
        tail = [l.split(": ", 1)[-1] for l in lines[-2:]]
        if tail != ["Exit requested", "Kestrum Tray exiting"]:
            raise Failure("log ends with %r" % tail)
        until("icon gone", lambda: icon_colour() not in (GREEN, RED, GREY, AMBER), timeout=10)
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
