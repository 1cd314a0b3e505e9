#!/usr/bin/env python3
"""The whole tray program under Wine: start-up against the sample agent, then
an ending, a posted Exit Tray command, a log-off (WM_QUERYENDSESSION and
WM_ENDSESSION) or "taskkill" without /f (WM_CLOSE to its windows, as
deployment scripts and Restart Manager close programs); the log's last
lines, the exit status, and the agent seeing the pipe close. Then the
installer's exit event ending a running tray, and a tray started as the Run
key starts it, with no standard handles: its lines in the user's log file,
which another process reads while the tray runs.

Usage: tray_exe_test.py EMULATOR TRAY_EXE SIM_EXE POKE_EXE SETUP_EXE LAUNCH_BARE_EXE
READ_SHARED_EXE"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testlib  # noqa: E402
from testlib import read  # noqa: E402

emulator, tray_exe, sim_exe, poke_exe, setup_exe, launch_bare_exe, read_shared_exe = sys.argv[1:8]
env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug")


def wait_for(path, text, timeout=30, predicate=None):
    return bool(testlib.wait_for(
        lambda: predicate(read(path)) if predicate else text in read(path), timeout, 0.1))


failures = []


def run_tray(name, poke, last_lines):
    """Starts the tray against the running sample agent, pokes it once it is
    connected, and checks its exit and its log."""
    out_path = "tray_exe_test-%s.out" % name
    with open(out_path, "w") as out:
        tray = subprocess.Popen([emulator, tray_exe], stdout=out, stderr=subprocess.STDOUT, env=env)
    if not wait_for(out_path, "Tray icon created"):
        failures.append("%s: no 'Tray icon created'" % name)
    if not wait_for(out_path, "Updated status: connected=true"):
        failures.append("%s: the link never got the agent's status" % name)
    closed_before = read(sim_log).count(" disconnected")
    command = poke if isinstance(poke, list) else [poke_exe, poke]
    answer = subprocess.run([emulator] + command, stdout=subprocess.PIPE, text=True).stdout
    try:
        status = tray.wait(timeout=60)
    except subprocess.TimeoutExpired:
        tray.kill()
        status = "timeout"
    with open(out_path, encoding="utf-8", errors="replace") as f:
        lines = [l.rstrip("\r\n") for l in f if l.strip()]
    messages = [l.split(": ", 1)[1] if ": " in l else l for l in lines]
    if status != 0:
        failures.append("%s: exit status %r" % (name, status))
    if not messages or messages[0] != "Kestrum Tray starting...":
        failures.append("%s: first line is not the start line" % name)
    if messages[-len(last_lines):] != last_lines:
        failures.append("%s: last lines: %r" % (name, messages[-len(last_lines):]))
    if any("\x1b" in l for l in lines):
        failures.append("%s: colour despite NO_COLOR" % name)
    if not wait_for(sim_log, None, predicate=lambda t: t.count(" disconnected") > closed_before):
        failures.append("%s: the agent never saw the pipe close" % name)
    if failures:
        print(open(out_path).read())
    return answer


def wine_out(*command):
    return subprocess.run([emulator] + list(command), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout.replace("\r", "")


def bare_run():
    """The tray as the Run key starts it: no standard handles. Its lines go
    to %LOCALAPPDATA%\\Kestrum\\Tray\\logs\\kestrum-tray.log, without
    colour codes, readable by another process while the tray runs."""
    windows_path = wine_out("cmd", "/c", "echo", "%LOCALAPPDATA%").strip() + \
        "\\Kestrum\\Tray\\logs\\kestrum-tray.log"
    log_file = wine_out("winepath", "-u", windows_path).strip()
    start = len(read(log_file))
    since = lambda: read(log_file)[start:]  # noqa: E731
    tray = subprocess.Popen([emulator, launch_bare_exe, tray_exe], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(env, NO_COLOR=""))
    if not testlib.wait_for(lambda: "Updated status: connected=true" in since(), 60, 0.1):
        failures.append("bare: no lines in %s" % log_file)
    # Another process reads the file while the tray has it open.
    shown = wine_out(read_shared_exe, windows_path)
    if "Kestrum Tray starting..." not in shown:
        failures.append("bare: another process cannot read the log file: %r" % shown[-300:])
    subprocess.run([emulator, poke_exe, "exit_tray"], stdout=subprocess.DEVNULL)
    try:
        status = tray.wait(timeout=60)
    except subprocess.TimeoutExpired:
        tray.kill()
        status = "timeout"
    lines = [l.split(": ", 1)[-1] for l in since().replace("\r", "").splitlines() if l.strip()]
    if status != 0:
        failures.append("bare: exit status %r" % status)
    if lines[-2:] != ["Exit requested", "Kestrum Tray exiting"]:
        failures.append("bare: the log file ends %r" % lines[-2:])
    if "\x1b" in since():
        failures.append("bare: colour codes in the log file (NO_COLOR was empty)")


sim_log = "tray_exe_test-sim.out"
sim = subprocess.Popen([emulator, sim_exe], stdin=subprocess.PIPE, stdout=open(sim_log, "w"),
                       stderr=subprocess.STDOUT)
try:
    time.sleep(1)
    run_tray("exit", "exit_tray", ["Exit requested", "Kestrum Tray exiting"])
    # A log-off: the tray never holds it up, and ends as after Exit Tray.
    answer = run_tray("end-session", "end-session", ["Session ending (log-off)", "Kestrum Tray exiting"])
    if "WM_QUERYENDSESSION answered 1" not in answer:
        failures.append("end-session: WM_QUERYENDSESSION answer: %r" % answer)
    # Closed as taskkill closes a program: it is Exit Tray.
    run_tray("close", ["taskkill", "/im", "kestrum-tray.exe"],
             ["Exit requested", "Kestrum Tray exiting"])
    # An installer ends every tray through the exit event.
    answer = run_tray("installer", [setup_exe, "close"],
                      ["Exit requested by the installer", "Kestrum Tray exiting"])
    if "asked 1 trays to end" not in answer:
        failures.append("installer: the helper said %r" % answer)
    bare_run()
finally:
    sim.stdin.write(b"quit\n")
    sim.stdin.close()
    sim.wait(timeout=30)

if failures:
    print("\n".join(failures))
    print("0 passed, 1 failed")
    sys.exit(1)
print("tray program: all checks passed")
print("1 passed, 0 failed")
