#!/usr/bin/env python3
"""The whole tray program under Wine: start-up against the sample agent, a
posted Exit Tray command, the log's last lines and the exit status.

Usage: tray_exe_test.py EMULATOR TRAY_EXE SIM_EXE POKE_EXE"""

import os
import subprocess
import sys
import time

emulator, tray_exe, sim_exe, poke_exe = sys.argv[1:5]
env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug")


def wait_for(path, text, timeout=30):
    until = time.time() + timeout
    while time.time() < until:
        with open(path, encoding="utf-8", errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.1)
    return False


failures = []
out_path = "tray_exe_test.out"
sim = subprocess.Popen([emulator, sim_exe], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
try:
    time.sleep(1)
    with open(out_path, "w") as out:
        tray = subprocess.Popen([emulator, tray_exe], stdout=out, stderr=subprocess.STDOUT, env=env)
    if not wait_for(out_path, "Tray icon created"):
        failures.append("no 'Tray icon created'")
    if not wait_for(out_path, "Updated status: connected=true"):
        failures.append("the link never got the agent's status")
    subprocess.run([emulator, poke_exe, "exit_tray"], check=False)
    try:
        status = tray.wait(timeout=60)
    except subprocess.TimeoutExpired:
        tray.kill()
        status = "timeout"
    with open(out_path, encoding="utf-8", errors="replace") as f:
        lines = [l.rstrip("\r\n") for l in f if l.strip()]
    messages = [l.split(": ", 1)[1] if ": " in l else l for l in lines]
    if status != 0:
        failures.append("exit status %r" % (status,))
    if not messages or messages[0] != "Kestrum Tray starting...":
        failures.append("first line is not the start line")
    if messages[-2:] != ["Exit requested", "Kestrum Tray exiting"]:
        failures.append("last lines: %r" % messages[-2:])
    if any("\x1b" in l for l in lines):
        failures.append("colour despite NO_COLOR")
finally:
    sim.stdin.write(b"quit\n")
    sim.stdin.close()
    sim.wait(timeout=30)

if failures:
    print("\n".join(failures))
    print(open(out_path).read())
    print("0 passed, 1 failed")
    sys.exit(1)
print("tray program: all checks passed")
print("1 passed, 0 failed")
