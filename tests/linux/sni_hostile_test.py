#!/usr/bin/env python3
"""The Linux tray as the rest of a real machine treats it, on a private
session bus: a host that clicks from a menu it read before a change, agent
texts a bus refuses or that never end, the programs the tray starts, and a
client of the bus that sends what it likes (wrong signatures, huge and
duplicate id lists, clicks on hidden, disabled and unknown ids, several
clicks in one message), a watcher that never answers, and a bus that goes
away. Each case starts a tray of its own, so that one fault cannot hide
another.

Runs inside a private mount namespace and on a private bus: see
private_bus.sh. Usage: sni_hostile_test.py TRAY SIM [--bound SECONDS]
[--hwm-mib MIB]: every call a client makes must be answered within SECONDS
(default 30, for the sanitizers' build), and with --hwm-mib the tray's peak
resident memory must stay under MIB (the optimised build)."""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_harness import (ITEM, MENU, Agent, Notifications, Watcher, bus, check,  # noqa: E402
                         click, failures, finish, menu_rows, pump, read, start_tray, until)

parser = argparse.ArgumentParser()
parser.add_argument("tray_exe")
parser.add_argument("sim_exe")
parser.add_argument("--bound", type=float, default=30)
parser.add_argument("--hwm-mib", type=int)
parser.add_argument("--verbose", action="store_true")
options = parser.parse_args()
tray_exe, sim_exe = options.tray_exe, options.sim_exe
work = tempfile.mkdtemp(prefix="kestrum-hostile-")
opened = os.path.join(work, "opened")
DASHBOARD = "https://mgmt.example/devices/SIM-0001"

# xdg-open as the desktop would run it, recording its argument and the
# descriptors it inherited (sockets are what must never reach it).
fake_bin = os.path.join(work, "bin")
os.makedirs(fake_bin)
with open(os.path.join(fake_bin, "xdg-open"), "w") as f:
    f.write('#!/bin/sh\n'
            'for fd in /proc/$$/fd/*; do\n'
            '  n=${fd##*/}; [ "$n" -gt 2 ] && echo "fd $n $(readlink "$fd")"\n'
            'done > "%s.fds"\n'
            'printf "%%s\\n" "$1" >> "%s"\n' % (opened, opened))
os.chmod(os.path.join(fake_bin, "xdg-open"), 0o755)
env = dict(os.environ, PATH=fake_bin + ":" + os.environ["PATH"])

agent = Agent(sim_exe, os.path.join(work, "sim.log"))
watcher = Watcher()


class Tray:
    """One run of the tray, registered with the watcher and connected."""

    def __init__(self, case):
        self.log = os.path.join(work, "tray-%s.log" % case)
        del watcher.registered[:]
        self.process = start_tray(tray_exe, self.log, env)
        until("the item registers", lambda: watcher.registered)
        until("the link is connected", lambda: "Updated status: " in read(self.log))
        name = watcher.registered[0] if watcher.registered else ""
        self.name = name
        self.menu = dbus.Interface(bus.get_object(name, "/MenuBar"), MENU)
        self.item = dbus.Interface(bus.get_object(name, "/StatusNotifierItem"),
                                   "org.freedesktop.DBus.Properties")

    def rows(self):
        return menu_rows(self.menu)

    def ids(self, label):
        return [cid for cid, text, _ in self.rows() if text == label]

    def log_since(self, mark):
        return read(self.log)[mark:]

    def mark(self):
        return len(read(self.log))

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def case(name, body, *setup):
    """Runs one case with the agent told `setup` first; a case that breaks is
    a failure of its own."""
    agent.tell("connected true", "error none", "checkin now", "hostname PC-SIM",
               "version 1.4.2-sim", "autopush true", "policy allow_stop_agent true",
               "policy dashboard_url " + DASHBOARD, *setup)
    tray = None
    try:
        tray = Tray(name)
        body(tray)
    except Exception as e:  # noqa: BLE001
        check("%s: raised" % name, False, repr(e))
    finally:
        if tray:
            if failures and "--verbose" in sys.argv:
                print(read(tray.log)[-3000:])
            tray.end()


def stale_click(tray):
    # A host that has not read the layout again clicks what it shows as
    # Open Dashboard after the info lines went: the dashboard opens, and the
    # agent is never asked to stop.
    until("the full menu", lambda: tray.ids("Stop Agent") and any(
        t.startswith("  Device: ") for _, t, _ in tray.rows()))
    dashboard = tray.ids("Open Dashboard")[0]
    mark = tray.mark()
    agent.tell("checkin none", "hostname")
    until("the info lines go", lambda: not any(
        t.startswith(("  Device: ", "  Last check-in: ")) for _, t, _ in tray.rows()))
    click(tray.menu, dashboard)
    until("the dashboard opens", lambda: DASHBOARD in read(opened))
    check("no stop_agent from a stale click", "Menu action: StopAgent" not in tray.log_since(mark))


def inherited_descriptors(tray):
    # The opener inherits no socket of the tray's: not the agent's
    # connection, not the bus.
    if os.path.exists(opened + ".fds"):
        os.unlink(opened + ".fds")
    click(tray.menu, tray.ids("View Logs")[0])
    until("the log folder opens", lambda: os.path.exists(opened + ".fds"))
    fds = read(opened + ".fds")
    check("the opener holds no socket of the tray's", "socket:" not in fds, fds)


def odd_agent_texts(tray):
    # Texts a session bus refuses (noncharacters) or that never end: the
    # menu and the tooltip are still served, shown safely and cut.
    until("the error tooltip", lambda: str(tray.item.Get(ITEM, "ToolTip")[2]).startswith(
        "Kestrum - Error: bad"))
    tip = str(tray.item.Get(ITEM, "ToolTip")[2])
    check("the tooltip shows U+FFFD for U+FDD0", tip == "Kestrum - Error: bad\ufffd", repr(tip))
    labels = [t for _, t, _ in tray.rows()]
    check("the header shows U+FFFD for U+FFFE", "Kestrum Agent v2.0\ufffd" in labels, repr(labels))
    # Values a label shows whole are cut at the guard against an agent like
    # this one: 64 characters and "...".
    check("the absurd values are cut at the guard",
          "  Last check-in: " + "9" * 64 + "..." in labels and
          "  Device: " + "h" * 64 + "..." in labels, repr(labels))
    check("the accessible description says the state",
          str(tray.item.Get(ITEM, "IconAccessibleDesc")) == "Kestrum - Error")


def vm_hwm_kib(pid):
    for line in read("/proc/%d/status" % pid).splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return 0


def bus_limits(tray):
    # Every call costs time linear in what it asks and bounded memory: a call
    # too large for its purpose is refused, and while the tray answers one,
    # the tooltip (what a panel asks on every hover) still answers within
    # the bound.
    ids = dbus.Array(range(1000, 201000), signature="i")
    nothing = dbus.String("", variant_level=1)
    names = dbus.Array([""] * 2000000, signature="s")
    empty = dbus.Array([], signature="s")
    limits = "org.freedesktop.DBus.Error.LimitsExceeded"
    rows = [  # what, method, signature, arguments, the error expected (None: an answer)
        ("AboutToShowGroup, 200,000 distinct ids", "AboutToShowGroup", "ai", [ids], limits),
        ("GetGroupProperties, 200,000 distinct ids", "GetGroupProperties", "aias", [ids, empty],
         limits),
        ("GetGroupProperties, 700,000 copies of one id", "GetGroupProperties", "aias",
         [dbus.Array([2] * 700000, signature="i"), empty], limits),
        ("EventGroup, 200,000 events", "EventGroup", "a(isvu)",
         [dbus.Array([(dbus.Int32(9999), "clicked", nothing, dbus.UInt32(0))] * 200000,
                     signature="(isvu)")], limits),
        ("GetLayout, 2,000,000 property names", "GetLayout", "iias", [0, -1, names], limits),
        ("GetGroupProperties, 2,000,000 property names", "GetGroupProperties", "aias",
         [dbus.Array([], signature="i"), names], limits),
        ("GetLayout(0, INT_MIN)", "GetLayout", "iias", [0, -2 ** 31, empty], None),
        ("AboutToShowGroup, 5,000 copies of one id", "AboutToShowGroup", "ai",
         [dbus.Array([2] * 5000, signature="i")], None),
    ]
    for what, method, signature, arguments, error in rows:
        answer = []
        bus.call_async(tray.name, "/MenuBar", MENU, method, signature, arguments,
                       lambda *reply: answer.append(("reply", reply)),
                       lambda e: answer.append(("error", e.get_dbus_name())),
                       timeout=options.bound)
        try:
            tip = tray.item.Get(ITEM, "ToolTip", timeout=options.bound)
            check("%s: the tooltip answers meanwhile" % what, len(tip) == 4)
        except dbus.DBusException as e:
            check("%s: the tooltip answers meanwhile" % what, False, e.get_dbus_name())
        until("%s answered" % what, lambda: answer, timeout=options.bound)
        if answer:
            kind, detail = answer[0]
            check("%s: %s" % (what, error or "answered"),
                  (kind, detail) == ("error", error) if error else kind == "reply", repr(answer[0])[:200])
    # GetGroupProperties answers each id once; unknown ids not at all.
    once = tray.menu.GetGroupProperties(dbus.Array([2] * 5000, signature="i"), empty)
    check("5,000 copies of one id answered once", len(once) == 1, str(len(once)))
    unknown = tray.menu.GetGroupProperties(dbus.Array([9999, -1, 9999], signature="i"), empty)
    check("unknown ids are not answered", len(unknown) == 0)
    check("still on the bus", len(tray.rows()) > 0)
    if options.hwm_mib:
        peak = vm_hwm_kib(tray.process.pid)
        check("peak resident memory under %d MiB" % options.hwm_mib,
              0 < peak < options.hwm_mib * 1024, "%d KiB" % peak)


def each_caller_is_told(tray):
    # Another client asking AboutToShow cannot take a panel's update away;
    # GetProperty serves the root as GetLayout does.
    other = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    theirs = dbus.Interface(other.get_object(tray.name, "/MenuBar"), MENU)
    tray.menu.AboutToShow(0)
    theirs.AboutToShow(0)
    agent.tell("hostname PC-SIM-2")
    until("the new host name", lambda: any(t == "  Device: PC-SIM-2" for _, t, _ in tray.rows()))
    check("the other client is told to update", bool(theirs.AboutToShow(0)))
    check("and the panel is told too", bool(tray.menu.AboutToShow(0)))
    check("and not again", not tray.menu.AboutToShow(0))
    check("GetProperty serves the root",
          str(tray.menu.GetProperty(0, "children-display")) == "submenu")
    other.close()


def wrong_signatures(tray):
    # Refused by the bus library; nothing else happens.
    for method, signature, args in (("GetLayout", "s", ["x"]), ("Event", "ss", ["a", "b"]),
                                    ("EventGroup", "ai", [[1, 2]]), ("AboutToShow", "", [])):
        try:
            bus.call_blocking(tray.name, "/MenuBar", MENU, method, signature, args)
            check("%s(%s) refused" % (method, signature), False)
        except dbus.DBusException as e:
            check("%s(%s) refused as invalid arguments" % (method, signature),
                  "InvalidArgs" in e.get_dbus_name(), e.get_dbus_name())
    check("still serving", len(tray.rows()) > 0)


def hidden_and_unknown_ids(tray):
    # Clicks on ids that are hidden (Stop Agent after the policy took it
    # away), disabled (the dashboard not configured), informational or
    # unknown do nothing.
    until("Stop Agent hidden", lambda: not tray.ids("Stop Agent")
          and tray.ids("Open Dashboard (not configured)"))
    mark = tray.mark()
    for stale in (4, 3, 100, 101, 200, 0, 9999, -7):
        click(tray.menu, stale)
    nothing = dbus.String("", variant_level=1)
    errors = tray.menu.EventGroup([(dbus.Int32(4), "clicked", nothing, dbus.UInt32(0)),
                                   (dbus.Int32(12345), "clicked", nothing, dbus.UInt32(0))])
    check("EventGroup names the ids not in the menu", list(errors) == [4, 12345], repr(errors))
    # Force Check-in afterwards: once it is carried out, every click before
    # it was taken (or dropped) already.
    click(tray.menu, tray.ids("Force Check-in")[0])
    until("the check-in after the stale clicks",
          lambda: "Menu action: ForceCheckin" in tray.log_since(mark))
    taken = [line for line in tray.log_since(mark).splitlines() if "Menu action: " in line]
    check("nothing but the check-in carried out", len(taken) == 1, repr(taken))


def clicks_in_one_message(tray):
    # Two clicks in one message are both carried out while the agent stays
    # silent; a flood in one message takes eight.
    force = tray.ids("Force Check-in")[0]
    agent.tell("autopush false")
    checkins = agent.received("force_checkin")
    nothing = dbus.String("", variant_level=1)
    two = [(dbus.Int32(force), "clicked", nothing, dbus.UInt32(0))] * 2
    check("EventGroup answers", len(tray.menu.EventGroup(two)) == 0)
    until("both check-ins", lambda: agent.received("force_checkin") == checkins + 2)
    mark = tray.mark()
    tray.menu.EventGroup(two * 500)
    click(tray.menu, tray.ids("View Logs")[0])  # a marker
    until("the marker", lambda: "Menu action: ViewLogs" in tray.log_since(mark))
    flood = tray.log_since(mark).count("Menu action: ForceCheckin")
    check("a flood in one message takes eight", flood == 8, str(flood))


def silent_watcher(tray):
    # A watcher that never answers: the registration waits on the bus,
    # never in the tray, which goes on serving (well inside the 25 s a
    # blocking registration would hold it).
    global watcher
    watcher.down()
    watcher.remove_from_connection()
    watcher = Watcher(silent=True)
    try:
        until("the item registers with the silent watcher", lambda: watcher.registered)
        check("the menu is served meanwhile", len(menu_rows(tray.menu, timeout=10)) > 0)
        check("the item is served meanwhile",
              str(tray.item.Get(ITEM, "Title", timeout=10)) == "Kestrum Tray")
        # Still whole: it ends with status 0 on SIGTERM.
        tray.process.send_signal(signal.SIGTERM)
        status = tray.process.wait(timeout=30)
        check("exit status 0 on SIGTERM", status == 0, str(status))
    finally:
        watcher.down()
        watcher.remove_from_connection()
        watcher = Watcher()


def alone(name, body, **watcher_options):
    """Runs `body(tray process, log)` with a tray of its own and the watcher
    replaced as `watcher_options` say (no_watcher=True: none at all)."""
    global watcher
    log = os.path.join(work, "tray-%s.log" % name)
    watcher.down()
    watcher.remove_from_connection()
    watcher = None
    process = None
    try:
        if not watcher_options.pop("no_watcher", False):
            watcher = Watcher(**watcher_options)
        process = start_tray(tray_exe, log, env)
        body(process, log)
    except Exception as e:  # noqa: BLE001
        check("%s: raised" % name, False, repr(e))
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()
        if watcher:
            watcher.down()
            watcher.remove_from_connection()
        watcher = Watcher()


def no_host():
    # A desktop that cannot show the icon says so once, after a while: no
    # watcher at all, or one with no host. One that shows it says nothing.
    notifications = Notifications()
    try:
        for name, options, told in (("no-watcher", {"no_watcher": True}, True),
                                    ("no-host", {"host": False}, True),
                                    ("a-host", {"host": True}, False)):
            def body(process, log):
                del notifications.shown[:]
                until("the check", lambda: "This desktop shows no tray icon" in read(log) or
                      "A notification area shows the icon" in read(log), timeout=60)
                if told:
                    until("the notification", lambda: notifications.shown, timeout=10)
                check("%s: %s" % (name, "one notification" if told else "no notification"),
                      len(notifications.shown) == (1 if told else 0), repr(notifications.shown))
                if told:
                    check("%s: it says why" % name, notifications.shown[0][1] ==
                          "Kestrum Tray cannot show its icon", repr(notifications.shown[0]))
                    check("%s: one WARN" % name,
                          read(log).count("This desktop shows no tray icon") == 1)
            alone(name, body, **options)
    finally:
        notifications.remove_from_connection()
        bus.release_name("org.freedesktop.Notifications")


def squatted_name():
    # Another client owns the item's well-known name first (the process id
    # is no secret): the item is exported and registered all the same.
    log = os.path.join(work, "tray-squatted.log")
    del watcher.registered[:]
    # The shell's process id is the tray's once it execs: the name is taken
    # before the tray runs.
    holder = subprocess.Popen(["sh", "-c", 'read go; exec "$0"', tray_exe], stdin=subprocess.PIPE,
                              stdout=open(log, "w"), stderr=subprocess.STDOUT,
                              env=dict(env, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug"))
    name = "org.kde.StatusNotifierItem-%d-1" % holder.pid
    bus.request_name(name)
    try:
        holder.stdin.write(b"go\n")
        holder.stdin.flush()
        until("the item registers", lambda: watcher.registered)
        check("the squatter still owns the name", bus.get_name_owner(name) == bus.get_unique_name())
        check("one WARN says so", read(log).count("Cannot own the name " + name) == 1,
              read(log)[-500:])
        if watcher.registered:
            props = dbus.Interface(bus.get_object(watcher.registered[0], "/StatusNotifierItem"),
                                   "org.freedesktop.DBus.Properties")
            check("the item is served", str(props.Get(ITEM, "Title")) == "Kestrum Tray")
    finally:
        bus.release_name(name)
        if holder.poll() is None:
            holder.kill()
            holder.wait()


def closed_output():
    # The tray's output is a pipe whose reader went away (a log collector
    # restarting): the next lines just fail, and the tray lives on.
    log = os.path.join(work, "tray-sigpipe.log")
    del watcher.registered[:]
    process = subprocess.Popen([tray_exe], stdout=subprocess.PIPE, stderr=open(log, "w"),
                               env=dict(env, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug"))
    try:
        until("the item registers", lambda: watcher.registered)
        process.stdout.close()
        for k in range(5):
            agent.tell("hostname PC-SIGPIPE-%d" % k)
        props = dbus.Interface(bus.get_object(watcher.registered[0], "/MenuBar"), MENU)
        until("the last host name", lambda: any(
            t == "  Device: PC-SIGPIPE-4" for _, t, _ in menu_rows(props)))
        check("alive with its output gone", process.poll() is None, str(process.poll()))
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=30)
        check("status 0 on SIGTERM with its output gone", status == 0, str(status))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def watcher_text():
    # A watcher's error text is another program's: it reaches the log
    # escaped, never as a forged line or a terminal's escape sequence.
    forged = "nope\n2026-01-01T00:00:00.000000Z ERROR kestrum_tray: forged\x1b[2J\x1b]0;owned\x07"

    def body(process, log):
        until("the refusal is logged", lambda: "No notification area yet" in read(log))
        text = read(log)
        check("no ESC byte in the log", "\x1b" not in text)
        check("no forged line", not any(l.startswith("2026-01-01T00:00:00") for l in
                                        text.splitlines()))
        check("the text is there, escaped", "nope\\u{a}2026-01-01" in text, text[-400:])
    alone("watcher-text", body, fail_with=forged)


def bus_goes_away():
    # The bus daemon ends under a running tray, as at log-out: the session is
    # ending, and the tray ends as for SIGTERM, with status 0.
    private = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], stdout=subprocess.PIPE, text=True, check=True)
    address, pid = private.stdout.split()
    log = os.path.join(work, "lost.log")
    lost = start_tray(tray_exe, log, dict(env, DBUS_SESSION_BUS_ADDRESS=address))
    try:
        until("the tray on its own bus", lambda: "No notification area yet" in read(log))
        os.kill(int(pid), signal.SIGTERM)
        status = lost.wait(timeout=30)
        check("status 0 when the bus goes", status == 0, str(status))
        lines = [l.split(": ", 1)[-1] for l in read(log).splitlines() if l.strip()]
        # (The link, still connecting as the bus goes, may log in between.)
        check("the session's end is said",
              "Session ending (the session bus closed)" in lines and
              lines[-1:] == ["Kestrum Tray exiting"], repr(lines[-4:]))
    except subprocess.TimeoutExpired:
        check("the tray ends when its bus goes", False)
    finally:
        if lost.poll() is None:
            lost.kill()


try:
    case("stale-click", stale_click)
    case("descriptors", inherited_descriptors)
    case("texts", odd_agent_texts, "version 2.0\ufffe", "checkin " + "9" * 5000,
         "hostname " + "h" * 300, "error bad\ufdd0", "connected false")
    case("bus-limits", bus_limits)
    case("each-caller", each_caller_is_told)
    case("signatures", wrong_signatures)
    case("hidden-ids", hidden_and_unknown_ids, "policy allow_stop_agent false",
         "policy dashboard_url none")
    case("one-message", clicks_in_one_message)
    case("silent-watcher", silent_watcher)
    squatted_name()
    closed_output()
    watcher_text()
    no_host()
    bus_goes_away()
finally:
    agent.stop()

finish()
