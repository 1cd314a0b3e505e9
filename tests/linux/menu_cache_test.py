#!/usr/bin/env python3
"""What hosts that cache the menu draw, after every kind of change the
agent can make, equals the menu the tray serves. Two model hosts read the
dbusmenu the ways real panels were seen to:

- one caches like GNOME Shell's extension: an id it has seen keeps its
  properties; on LayoutUpdated it takes only "type" and "children-display"
  of known ids from the new layout; ItemsPropertiesUpdated changes them;
- one caches like Plasma: on LayoutUpdated it merges the new properties
  over the cached ones (a property the new layout leaves out keeps its old
  value, so a row that became a separator keeps its label and is drawn as a
  heading); ItemsPropertiesUpdated changes them.

Runs inside a private mount namespace and on a private bus: see
private_bus.sh. Usage: menu_cache_test.py TRAY SIM"""

import os
import sys
import tempfile

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_harness import (MENU, Agent, Watcher, bus, check, failures, finish,  # noqa: E402
                         menu_rows, read, start_tray, until)

tray_exe, sim_exe = sys.argv[1:3]
work = tempfile.mkdtemp(prefix="kestrum-cache-")
tray_log = os.path.join(work, "tray.log")


class CachingHost:
    def __init__(self, name, menu, merge):
        self.name, self.menu, self.merge = name, menu, merge
        self.cache, self.order, self.revision = {}, [], 0
        self.reload()
        bus.add_signal_receiver(self.on_layout, "LayoutUpdated", MENU)
        bus.add_signal_receiver(self.on_properties, "ItemsPropertiesUpdated", MENU)

    def reload(self):
        revision, (_, _, children) = self.menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        self.order = []
        for cid, props, _ in children:
            cid, props = int(cid), dict(props)
            self.order.append(cid)
            if cid not in self.cache:
                self.cache[cid] = props
            elif self.merge:
                self.cache[cid].update(props)
            else:
                for key in ("type", "children-display"):
                    if key in props:
                        self.cache[cid][key] = props[key]
                    else:
                        self.cache[cid].pop(key, None)
        self.revision = int(revision)

    def on_layout(self, revision, parent):
        self.reload()

    def on_properties(self, updated, removed):
        for cid, props in updated:
            if int(cid) in self.cache:
                self.cache[int(cid)].update(dict(props))
        for cid, names in removed:
            for key in names:
                self.cache.get(int(cid), {}).pop(str(key), None)

    def drawn(self):
        rows = []
        for cid in self.order:
            props = self.cache[cid]
            if props.get("type") == "separator":
                # A separator with a label is drawn as a heading.
                rows.append((cid, "-", None) if "label" not in props else (cid, "# " + str(props["label"]), None))
            else:
                rows.append((cid, str(props.get("label")), bool(props.get("enabled", True))))
        return rows


agent = Agent(sim_exe, os.path.join(work, "sim.log"))
watcher = Watcher()
tray = start_tray(tray_exe, tray_log)
try:
    until("the item registers", lambda: watcher.registered)
    until("the link is connected", lambda: "Updated status: connected=true" in read(tray_log))
    name = watcher.registered[0] if watcher.registered else ""
    menu = dbus.Interface(bus.get_object(name, "/MenuBar"), MENU)
    hosts = [CachingHost("GNOME-like", menu, merge=False), CachingHost("Plasma-like", menu, merge=True)]

    def labels():
        return [label for _, label, _ in menu_rows(menu)]

    def has(text):
        return lambda: any(text in label for label in labels())

    def lacks(text):
        return lambda: not any(text in label for label in labels())

    # Each step: an agent command and what the served menu shows once the
    # tray has taken it.
    steps = [
        ("connected false", has("\u25cb Disconnected")),
        ("error Server certificate expired", has("Server certificate expired")),
        ("drop", lacks("Device:")),
        ("connected true", has("Connected to")),
        ("hostname LAB_PC7", has("Device: LAB__PC7")),
        ("checkin none", lacks("Last check-in")),
        ("hostname", lacks("Device:")),
        ("policy allow_stop_agent true", has("Stop Agent")),
        ("checkin now", has("Last check-in")),
        ("hostname PC-SIM", has("Device: PC-SIM")),
        ("policy show_status false", lacks("Connected to")),
        ("policy show_info false", lacks("Device:")),
        ("policy show_status true", has("Connected to")),
        ("policy dashboard_url none", has("Open Dashboard (not configured)")),
        ("stop", has("Not connected to agent")),
        ("start", has("Connected to")),
        ("policy show_info true", has("Last check-in")),
        ("version 9.9", has("Kestrum Agent v9.9")),
        ("policy allow_stop_agent false", lacks("Stop Agent")),
        ("drop", lacks("Last check-in")),
    ]
    for command, taken in steps:
        agent.tell(command)
        until("the tray takes '%s'" % command, taken)
        served = menu_rows(menu)
        for host in hosts:
            ok = until("%s draws the menu after '%s'" % (host.name, command),
                       lambda: host.drawn() == menu_rows(menu), timeout=10)
            if not ok:
                print("  served:", served, "\n  drawn: ", host.drawn(), flush=True)
finally:
    if tray.poll() is None:
        tray.kill()
    agent.stop()

if failures:
    print(read(tray_log)[-3000:])
finish()
