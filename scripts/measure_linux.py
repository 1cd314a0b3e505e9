#!/usr/bin/env python3
"""Measures the Linux tray (not part of CI), inside a private mount namespace
and session bus (see measure.sh): this script is the agent (it serves
/run/kestrum/agent.sock itself, so it knows when it wrote) and the
StatusNotifierWatcher (so it knows when the item registered), and it watches
the bus for the item's NewIcon signals.

Prints: the time from start to the item registered; idle CPU time and
context switches over 60 s connected and untouched; resident and
proportional memory; the time from the agent's write to the item's NewIcon
(median and 95th percentile of 100 changes).

Usage: measure_linux.py TRAY"""

import os
import socket
import statistics
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

tray_exe = sys.argv[1]
STATUS = ('{"type":"status_update","payload":{"connected":%s,"last_checkin":null,'
          '"server_url":"wss://m","agent_version":"1","device_id":"D","hostname":"H",'
          '"error":null}}\n')
POLICY = ('{"type":"policy","payload":{"enabled":true,"show_status":true,"show_info":true,'
          '"allow_force_checkin":true,"allow_view_logs":true,"allow_open_dashboard":true,'
          '"allow_stop_agent":false,"dashboard_url":null,"tooltip_text":null,'
          '"custom_icon":null}}\n')

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
context = GLib.MainContext.default()
registered_at = []
new_icons = []


class Watcher(dbus.service.Object):
    def __init__(self):
        dbus.service.Object.__init__(self, dbus.service.BusName(
            "org.kde.StatusNotifierWatcher", bus), "/StatusNotifierWatcher")

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", out_signature="")
    def RegisterStatusNotifierItem(self, service):
        registered_at.append(time.monotonic())


watcher = Watcher()
bus.add_signal_receiver(lambda: new_icons.append(time.monotonic()), signal_name="NewIcon",
                        dbus_interface="org.kde.StatusNotifierItem")


def pump(seconds=0.0, until=None):
    end = time.monotonic() + seconds
    while True:
        while context.iteration(False):
            pass
        if until and until():
            return True
        if time.monotonic() >= end and (until is None or seconds > 0):
            return False
        time.sleep(0.0005)


path = "/run/kestrum/agent.sock"
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(1)

started = time.monotonic()
tray = subprocess.Popen([tray_exe], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        env=dict(os.environ, KESTRUM_LOG="off"))
server.settimeout(30)
conn, _ = server.accept()
conn.recv(4096)
conn.sendall((STATUS % "true").replace("status_update", "status").encode() + POLICY.encode())
pump(30, lambda: registered_at)
print("start to the item registered: %.1f ms" % ((registered_at[0] - started) * 1000))

# Idle: connected, untouched, for 60 s.
pump(2)
pid = tray.pid


def cpu_ticks():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def switches():
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if "ctxt_switches" in line:
                    total += int(line.split()[1])
    return total


c0, s0 = cpu_ticks(), switches()
time.sleep(60)
c1, s1 = cpu_ticks(), switches()
hz = os.sysconf("SC_CLK_TCK")
print("idle 60 s: CPU %d ms, context switches %d (all threads)" % ((c1 - c0) * 1000 // hz, s1 - s0))

with open("/proc/%d/smaps_rollup" % pid) as f:
    memory = {line.split(":")[0]: line.split()[1] for line in f if ":" in line}
print("memory: resident %s KiB, proportional (PSS) %s KiB" % (memory.get("Rss"), memory.get("Pss")))

# The agent's write to the item's NewIcon, 100 times.
delays = []
for k in range(100):
    before = len(new_icons)
    written = time.monotonic()
    conn.sendall((STATUS % ("false" if k % 2 == 0 else "true")).encode())
    if pump(5, lambda: len(new_icons) > before):
        delays.append((new_icons[before] - written) * 1000)
delays.sort()
print("agent write to NewIcon: median %.2f ms, 95th percentile %.2f ms (%d changes; bus routing "
      "and this script's dispatch included)" % (statistics.median(delays),
                                                delays[int(len(delays) * 0.95) - 1], len(delays)))
tray.terminate()
tray.wait(timeout=30)
