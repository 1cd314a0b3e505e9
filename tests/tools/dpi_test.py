#!/usr/bin/env python3
"""The tray at four display scales under Wine (its LogPixels setting): the
icon handed to the shell has the notification area's small-icon size for the
scale, and Windows reports the process as per-monitor DPI aware (the
manifest). Leaves screenshots of the icon at each scale and of the menu at
144 DPI in OUTDIR. Needs a display; runs alone (it changes the prefix's DPI).

Usage: dpi_test.py EMULATOR PROBE_EXE OUTDIR"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testlib  # noqa: E402
from testlib import sh  # noqa: E402

emulator, probe, outdir = sys.argv[1:4]
os.makedirs(outdir, exist_ok=True)
EXPECTED = {96: 16, 120: 20, 144: 24, 192: 32}
failures = []


def set_dpi(dpi):
    subprocess.run([emulator, "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                    "/t", "REG_DWORD", "/d", str(dpi), "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


def until(check, timeout=60):
    return testlib.wait_for(check, timeout, 0.2)


def tray_window():
    ids = sh("xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$").split()
    if not ids:
        return None
    geo = dict(re.findall(r"(\w+)=(\d+)", sh("xdotool", "getwindowgeometry", "--shell", ids[0])))
    return geo if geo else None


try:
    for dpi, size in EXPECTED.items():
        set_dpi(dpi)
        p = subprocess.Popen([emulator, probe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True)
        line = p.stdout.readline().strip()
        m = re.match(r"dpi=(\d+) icon=(\d+) awareness=(\d+)", line)
        if not m:
            failures.append("%d DPI: the probe said %r" % (dpi, line))
        else:
            got = tuple(int(v) for v in m.groups())
            if got != (dpi, size, 2):
                failures.append("%d DPI: dpi, icon size, awareness were %r, not %r"
                                % (dpi, got, (dpi, size, 2)))
            print("%d DPI: %s" % (dpi, line))
        geo = until(tray_window)
        if geo:
            sh("import", "-window", "root", "-crop", "%sx%s+%s+%s" % (
                geo["WIDTH"], geo["HEIGHT"], geo["X"], geo["Y"]),
               os.path.join(outdir, "icon-%d.png" % dpi))
        p.stdin.close()
        p.wait(timeout=60)

    # The menu at 144 DPI: drawn by the system at that scale, not stretched.
    set_dpi(144)
    p = subprocess.Popen([emulator, probe, "menu"], stdout=subprocess.PIPE, text=True)
    p.stdout.readline()
    menu = until(lambda: sh("xdotool", "search", "--onlyvisible", "--class",
                            r"^dpi_probe\.exe$").split())
    if not menu:
        failures.append("144 DPI: the menu never showed")
    else:
        time.sleep(0.5)  # let the menu finish drawing before the picture
        sh("import", "-window", "root", "-crop", "400x400+0+0", os.path.join(outdir, "menu-144.png"))
        sh("xdotool", "mousemove", "900", "700", "click", "1")
    try:
        p.wait(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        failures.append("144 DPI: the menu did not close")
finally:
    set_dpi(96)

if failures:
    print("\n".join(failures))
    print("0 passed, 1 failed")
    sys.exit(1)
print("1 passed, 0 failed")
