#!/usr/bin/env python3
"""The Linux tray on a private session bus, against the native sample agent:
a StatusNotifierWatcher of this test's own (started after the item, so the
item must register when it appears), every item property with its type and
value, IconPixmap against the drawn pictures, NewIcon and NewToolTip when the
agent's state changes, the dbusmenu layout against the menu, a click on Force
Check-in reaching the agent, and SIGTERM ending with status 0.

Runs inside a private mount namespace (a tmpfs on /run/kestrum, so the agent's
socket is the test's own) and a private bus: see private_bus.sh.

Usage: sni_bus_test.py TRAY SIM ICONS"""

import os
import signal
import subprocess
import sys
import tempfile

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from bus_harness import (Agent, Watcher, bus, check, click, failures, finish,  # noqa: E402
                         menu_rows, pump, read, start_tray, until)
from png_read import png_rgba  # noqa: E402

tray_exe, sim_exe, icons_exe = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="kestrum-sni-")
tray_log = os.path.join(work, "tray.log")
sim_log = os.path.join(work, "sim.log")


def png_file_rgba(path):
    with open(path, "rb") as f:
        return png_rgba(f.read())


def argb(rgba):
    return b"".join(bytes([rgba[k + 3], rgba[k], rgba[k + 1], rgba[k + 2]])
                    for k in range(0, len(rgba), 4))


signals_seen = []
bus.add_signal_receiver(lambda *a, **k: signals_seen.append(k["member"]),
                        dbus_interface="org.kde.StatusNotifierItem", member_keyword="member")
bus.add_signal_receiver(lambda *a, **k: signals_seen.append(k["member"]),
                        dbus_interface="com.canonical.dbusmenu", member_keyword="member")

icons = os.path.join(work, "icons")
os.makedirs(icons)
subprocess.run([icons_exe, icons], check=True)

agent = Agent(sim_exe, sim_log)
tell = agent.tell
tray = start_tray(tray_exe, tray_log)
try:
    # No watcher yet: one WARN, then a registration once the watcher comes.
    until("the tray finds no watcher", lambda: "No notification area yet" in read(tray_log))
    until("the link is connected", lambda: "Updated status: connected=true" in read(tray_log))
    watcher = Watcher()
    until("the item registers with the new watcher", lambda: watcher.registered)
    name = watcher.registered[0] if watcher.registered else ""
    # Registered by its object path; its well-known name is on the bus too.
    check("the item registers its object path", watcher.services[:1] == ["/StatusNotifierItem"],
          repr(watcher.services))
    well_known = "org.kde.StatusNotifierItem-%d-1" % tray.pid
    check("the item's well-known name", bus.name_has_owner(well_known)
          and bus.get_name_owner(well_known) == name, well_known)
    check("one WARN for the missing watcher", read(tray_log).count("No notification area yet") == 1)
    until("'Tray icon created' once registered", lambda: "Tray icon created" in read(tray_log))

    # The panel restarts: its watcher leaves the bus and comes back; the item
    # registers with it again.
    watcher.down()
    del watcher.registered[:]
    watcher.up()
    until("the item registers again with the returning watcher", lambda: watcher.registered)

    item = bus.get_object(name, "/StatusNotifierItem")
    props = dbus.Interface(item, "org.freedesktop.DBus.Properties")

    def prop(p):
        return props.Get("org.kde.StatusNotifierItem", p)

    everything = props.GetAll("org.kde.StatusNotifierItem")
    expected = {
        "Id": (dbus.String, "kestrum-tray"), "Title": (dbus.String, "Kestrum Tray"),
        "Category": (dbus.String, "SystemServices"), "Status": (dbus.String, "Active"),
        "ItemIsMenu": (dbus.Boolean, True), "Menu": (dbus.ObjectPath, "/MenuBar"),
        "WindowId": (dbus.Int32, 0), "IconName": (dbus.String, ""),
        "IconThemePath": (dbus.String, ""), "OverlayIconName": (dbus.String, ""),
        "AttentionIconName": (dbus.String, ""), "AttentionMovieName": (dbus.String, ""),
    }
    for key, (kind, value) in expected.items():
        got = everything.get(key)
        check("property %s" % key, isinstance(got, kind) and got == value, repr(got))
    for key in ("OverlayIconPixmap", "AttentionIconPixmap"):
        check("property %s is empty" % key, list(everything.get(key, [None])) == [])

    def pixmaps():
        return {int(w): bytes(bytearray(d)) for w, h, d in prop("IconPixmap")}

    def tooltip():
        return str(prop("ToolTip")[2])

    until("the icon turns connected", lambda: "Connected to" in tooltip())
    maps = pixmaps()
    check("IconPixmap sizes", sorted(maps) == [16, 20, 22, 24, 32], repr(sorted(maps)))
    # The look for bars of either kind (a panel's colour is not known), drawn
    # on the pixel grid at the small sizes.
    for size in (16, 20, 22, 24, 32):
        png = "connected-any-%d.png" % size
        w, rgba = png_file_rgba(os.path.join(icons, png))
        check("IconPixmap %d px equals the drawn picture" % size, maps.get(size) == argb(rgba))
    check("tooltip", tooltip() == "Kestrum - Connected to mgmt.example", tooltip())

    # The agent loses its server: NewIcon and NewToolTip, the red picture.
    del signals_seen[:]
    tell("error Server certificate expired")
    tell("connected false")
    until("NewIcon and NewToolTip", lambda: "NewIcon" in signals_seen and "NewToolTip" in signals_seen)
    until("the error tooltip", lambda: tooltip() == "Kestrum - Error: Server certificate expired")
    w, rgba = png_file_rgba(os.path.join(icons, "error-any-32.png"))
    check("IconPixmap is the error picture", pixmaps().get(32) == argb(rgba))

    # The menu: the layout is the menu model, "_" doubled.
    menu = dbus.Interface(bus.get_object(name, "/MenuBar"), "com.canonical.dbusmenu")
    tell("hostname pc-07")
    until("the device row", lambda: ("  Device: pc-07", False) in
          [(label, enabled) for _, label, enabled in menu_rows(menu)])
    # A label alone changes: its properties are announced, and no new
    # layout (which would make every host read the whole menu again).
    pump()  # the signals of the change before, dispatched first
    del signals_seen[:]
    tell("hostname pc_07")
    until("ItemsPropertiesUpdated", lambda: "ItemsPropertiesUpdated" in signals_seen)
    rows = menu_rows(menu)  # answered after any signal the change sent
    pump()
    check("a label's change announces no new layout", "LayoutUpdated" not in signals_seen,
          repr(signals_seen))

    labels = [(label, enabled) for _, label, enabled in rows]
    want = [("Kestrum Agent v1.4.2-sim", False), ("-", None),
            ("\u2717 Error: Server certificate expired", False),
            ("  Last check-in: just now", False), ("  Device: pc__07", False), ("-", None),
            ("Force Check-in", True), ("View Logs", True), ("Open Dashboard", True),
            ("-", None), ("Exit Tray", True)]
    check("the menu's layout", labels == want, repr(labels))
    check("dbusmenu Version 3",
          dbus.Interface(bus.get_object(name, "/MenuBar"), "org.freedesktop.DBus.Properties")
          .Get("com.canonical.dbusmenu", "Version") == 3)
    check("AboutToShow answers", menu.AboutToShow(0) in (True, False))

    # A click on Force Check-in reaches the agent.
    force = [cid for cid, label, _ in rows if label == "Force Check-in"]
    before = agent.received("force_checkin")
    if force:
        click(menu, force[0])
    until("force_checkin at the agent", lambda: agent.received("force_checkin") > before)

    # The session ends.
    tray.send_signal(signal.SIGTERM)
    status = tray.wait(timeout=30)
    check("exit status 0 on SIGTERM", status == 0, str(status))
    lines = [l.split(": ", 1)[-1] for l in read(tray_log).splitlines() if l.strip()]
    check("last line", lines[-1:] == ["Kestrum Tray exiting"], repr(lines[-2:]))
finally:
    if tray.poll() is None:
        tray.kill()
    agent.stop()

if failures:
    print(read(tray_log))
finish()
