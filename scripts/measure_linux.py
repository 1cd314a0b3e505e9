#!/usr/bin/env python3
"""Measures the Linux tray (not part of CI), inside a private mount namespace
and session bus (see measure.sh): this script is the agent (it serves
/run/kestrum/agent.sock itself, so it knows when it wrote) and the
StatusNotifierWatcher and its host (so it knows when the item registered,
and it reads the item and its menu as a host does), and it watches the bus
for the item's NewIcon signals.

Prints: the time from start to the item registered; idle CPU time and
context switches over 60 s connected and untouched; threads; resident,
proportional and private memory (USS), and the private memory of each
mapping; over 100 changes of the look, the CPU time each cost, the signals
each sent, and the time from the agent's write to the item's NewIcon
(median and 95th percentile), beside the same figures for a signal of the
script's own through the bus daemon (what of that time is not the tray's).

Private memory counts the pages no other process maps: a library that other
programs of the session also run (libsystemd, libc) counts less on a real
desktop than here.

Usage: measure_linux.py TRAY [IDLE_SECONDS]"""

import os
import socket
import statistics
import subprocess
import sys
import time

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

tray_exe = sys.argv[1]
idle_seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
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

    @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s", out_signature="",
                         sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        registered_at.append(time.monotonic())
        # Then read the item and its menu as a host does, and again on each
        # of their signals, so the pictures and the layout get made.
        name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        item = bus.get_object(name, path, introspect=False)
        menu = bus.get_object(name, "/MenuBar", introspect=False)

        def read_item(*_):
            item.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE,
                        reply_handler=lambda _: None, error_handler=lambda _: None)

        def read_menu(*_):
            menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                           dbus_interface="com.canonical.dbusmenu",
                           reply_handler=lambda *_: None, error_handler=lambda _: None)

        read_item()
        read_menu()
        for signal in ("NewIcon", "NewToolTip"):
            bus.add_signal_receiver(read_item, signal_name=signal, bus_name=name,
                                    dbus_interface="org.kde.StatusNotifierItem")
        bus.add_signal_receiver(read_menu, signal_name="LayoutUpdated", bus_name=name,
                                dbus_interface="com.canonical.dbusmenu")


watcher = Watcher()
# Every signal of the item and its menu, by name.
signal_counts = {}


def on_signal(*_, member=None):
    signal_counts[member] = signal_counts.get(member, 0) + 1
    if member == "NewIcon":
        new_icons.append(time.monotonic())


for interface in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
    bus.add_signal_receiver(on_signal, dbus_interface=interface, member_keyword="member")


def pump(seconds=0.0, until=None):
    """Runs the bus's dispatch for SECONDS, or until UNTIL() holds (then at
    most SECONDS, if given). Blocks in the main loop rather than sleeping,
    so a signal is timed when it arrives."""
    deadline = time.monotonic() + (seconds if seconds > 0 else 3600)
    expired = []

    def expire():
        expired.append(True)
        return False

    timer = GLib.timeout_add(max(1, int(seconds * 1000)), expire) if seconds > 0 else None
    try:
        while True:
            if until and until():
                return True
            if expired or time.monotonic() >= deadline:
                return False
            context.iteration(True)
    finally:
        if timer is not None and not expired:
            GLib.source_remove(timer)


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

# Idle: connected, untouched, for 60 s, from the moment the tray's one
# timer (its check, 10 s after start, that a host shows the icon) is past.
pump(max(2.0, started + 11 - time.monotonic()))
pid = tray.pid


def cpu_ticks():
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns():
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total


def switches():
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if "ctxt_switches" in line:
                    total += int(line.split()[1])
    return total


c0, s0 = cpu_ticks(), switches()
time.sleep(idle_seconds)
c1, s1 = cpu_ticks(), switches()
hz = os.sysconf("SC_CLK_TCK")
print("idle %d s: CPU %d ms, context switches %d (all threads)" % (
    idle_seconds, (c1 - c0) * 1000 // hz, s1 - s0))

with open("/proc/%d/status" % pid) as f:
    threads = [line.split()[1] for line in f if line.startswith("Threads:")][0]
with open("/proc/%d/smaps_rollup" % pid) as f:
    memory = {line.split(":")[0]: int(line.split()[1]) for line in f
              if ":" in line and line.split()[1].isdigit()}
uss = memory.get("Private_Clean", 0) + memory.get("Private_Dirty", 0)
print("threads: %s" % threads)
print("memory: resident %d KiB, proportional (PSS) %d KiB, private (USS) %d KiB" % (
    memory.get("Rss", 0), memory.get("Pss", 0), uss))


def private_by_mapping():
    """Private KiB per mapped file (or [heap], [stack], anonymous)."""
    totals = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and ":" not in fields[0]:
                name = os.path.basename(fields[5]) if len(fields) > 5 else "anonymous"
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                clean, dirty = totals.get(name, (0, 0))
                if fields[0] == "Private_Clean:":
                    clean += int(fields[1])
                else:
                    dirty += int(fields[1])
                totals[name] = (clean, dirty)
    return sorted(totals.items(), key=lambda item: -sum(item[1]))


for name, (clean, dirty) in private_by_mapping():
    if clean + dirty:
        print("  private %5d KiB (%d clean, %d dirty)  %s" % (clean + dirty, clean, dirty, name))

# The agent's write to the item's NewIcon, 100 times; the signals each
# change sent (the look, the tooltip and the menu's status row change).
delays = []
icons_before = len(new_icons)
counts_before = dict(signal_counts)
cpu_before = cpu_ns()
for k in range(100):
    before = len(new_icons)
    written = time.monotonic()
    conn.sendall((STATUS % ("false" if k % 2 == 0 else "true")).encode())
    if pump(5, lambda: len(new_icons) > before):
        delays.append((new_icons[before] - written) * 1000)
    pump(0.05)
print("CPU time per change: %.2f ms (the tray's threads; the host's reads included)" % (
    (cpu_ns() - cpu_before) / 1e6 / 100))
print("signals per change: " + ", ".join(
    "%s %.2f" % (name, (signal_counts.get(name, 0) - counts_before.get(name, 0)) / 100)
    for name in ("NewIcon", "NewToolTip", "ItemsPropertiesUpdated", "LayoutUpdated")))


def percentiles(values):
    values = sorted(values)
    return statistics.median(values), values[int(len(values) * 0.95) - 1]


print("agent write to NewIcon: median %.2f ms, 95th percentile %.2f ms (%d changes)" % (
    percentiles(delays) + (len(delays),)))

# What of that is the bus and this script: a signal of the script's own,
# through the bus daemon and back into the same dispatch.
probes = []
bus.add_signal_receiver(lambda: probes.append(time.monotonic()), signal_name="Probe",
                        dbus_interface="org.kestrum.Measure")
floor = []
for k in range(100):
    before = len(probes)
    sent = time.monotonic()
    bus.send_message(dbus.lowlevel.SignalMessage("/", "org.kestrum.Measure", "Probe"))
    if pump(5, lambda: len(probes) > before):
        floor.append((probes[before] - sent) * 1000)
print("  of which the bus daemon and this script's dispatch: median %.2f ms, 95th percentile "
      "%.2f ms" % percentiles(floor))
tray.terminate()
tray.wait(timeout=30)
