"""What the tests of the Linux tray on a private session bus share: checks
that collect failures, waits for a state, the sample agent and the tray as
processes, a StatusNotifierWatcher of the test's own, and the menu as a host
reads it. The caller runs inside a private mount namespace (its own
/run/kestrum) and a private bus."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testlib import Told, read, wait_for  # noqa: E402,F401  (read is for the tests)

import dbus  # noqa: E402
import dbus.mainloop.glib  # noqa: E402
import dbus.service  # noqa: E402
from gi.repository import GLib  # noqa: E402

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
context = GLib.MainContext.default()
failures = []

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"


def check(what, ok, detail=""):
    if not ok:
        failures.append(what + (": " + detail if detail else ""))
        print("FAIL " + what + (": " + detail if detail else ""), flush=True)
    return ok


def pump():
    while context.iteration(False):
        pass


def until(what, condition, timeout=30):
    """Waits for `condition`, the bus pumped meanwhile; a timeout is a
    failure of the test, which goes on."""
    if wait_for(condition, timeout, 0.02, pump):
        return True
    check("timed out: " + what, False)
    return False


class Agent(Told):
    """The sample agent on the namespace's socket, told scenario commands."""

    def __init__(self, sim_exe, log):
        self.log = log
        Told.__init__(self, [sim_exe], open(log, "w"))

    def received(self, request):
        return read(self.log).count('{"type":"%s"}' % request)


def start_tray(tray_exe, log, env=None):
    env = dict(os.environ if env is None else env, NO_COLOR="1",
               KESTRUM_LOG="kestrum_tray=debug")
    return subprocess.Popen([tray_exe], stdout=open(log, "w"), stderr=subprocess.STDOUT, env=env)


class Watcher(dbus.service.Object):
    """The panel's side: owns the watcher's name while it is up. A silent
    watcher never answers a registration; one with `fail_with` refuses it
    with that text; `host` is what it says of IsStatusNotifierHostRegistered
    (None: it does not say)."""

    def __init__(self, silent=False, fail_with=None, host=True):
        self.registered = []
        self.services = []
        self.silent = silent
        self.fail_with = fail_with
        self.host = host
        dbus.service.Object.__init__(self, bus, "/StatusNotifierWatcher")
        self.up()

    def up(self):
        bus.request_name(WATCHER)

    def down(self):
        bus.release_name(WATCHER)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="",
                         async_callbacks=("reply", "error"), sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, reply, error, sender=None):
        if self.fail_with is not None:
            error(dbus.DBusException(self.fail_with, name="org.example.Refused"))
            return
        # As the hosts do: an object path names the item on the caller's
        # connection; `registered` holds the bus name to reach it by.
        self.services.append(str(service))
        self.registered.append(str(sender) if str(service).startswith("/") else str(service))
        if not self.silent:
            reply()

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss",
                         out_signature="v")
    def Get(self, interface, name):
        if self.host is None or name != "IsStatusNotifierHostRegistered":
            raise dbus.DBusException("no such property",
                                     name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.Boolean(self.host)


class Notifications(dbus.service.Object):
    """A desktop's notification server: records what it is asked to show."""

    def __init__(self):
        self.shown = []
        dbus.service.Object.__init__(self, bus, "/org/freedesktop/Notifications")
        bus.request_name("org.freedesktop.Notifications")

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.shown.append((str(app), str(summary), str(body)))
        return dbus.UInt32(len(self.shown))


def menu_rows(menu, timeout=-1):
    """The menu as a host reads it whole: (id, label or "-", enabled)."""
    revision, (root, props, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                       timeout=timeout)
    rows = []
    for cid, cprops, _ in children:
        if cprops.get("type") == "separator":
            rows.append((int(cid), "-", None))
        else:
            rows.append((int(cid), str(cprops.get("label")), bool(cprops.get("enabled"))))
    return rows


def click(menu, item_id):
    menu.Event(dbus.Int32(item_id), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))


def finish():
    """Ends the test with the closing line ctest reads."""
    if failures:
        print("0 passed, 1 failed")
        raise SystemExit(1)
    print("1 passed, 0 failed")
