#!/usr/bin/env python3
"""One run of the desktop matrix on one host: the optimised Linux tray and
the sample agent in a real panel, headless, checked as a user would see
them. Prints one line per check ("PASS ..." or "FAIL ..."), the timings,
and a last line of JSON with both; leaves screenshots in OUTDIR.

Runs inside the session scripts/desktops.sh prepares (an ordinary user, a
private mount namespace with its own /run/kestrum, a private HOME and
session bus, and for the X11 hosts a private Xvfb in DISPLAY); starts the
host itself.

On gnome-stock (GNOME Shell without the extension, so no notification
area) it checks instead what such a desktop's user is told: the tray's WARN,
one notification to GNOME Shell's notification server (seen on the bus with
dbus-monitor) with its banner on the screen, no second one after the
agent's changes, and no icon.

Usage: desktop_matrix.py HOST TRAY SIM OUTDIR [VPOINTER]"""

import ctypes
import ctypes.util
import difflib
import json
import os
import re
import signal
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import testlib  # noqa: E402
from testlib import Failure, read  # noqa: E402

host, tray_exe, sim_exe, outdir = sys.argv[1:5]
vpointer = sys.argv[5] if len(sys.argv) > 5 else None
os.makedirs(outdir, exist_ok=True)
tray_log = os.path.join(outdir, "tray.log")
sim_log = os.path.join(outdir, "agent-sim.log")
host_log = os.path.join(outdir, "host.log")
COLOURS = {"green": (34, 197, 94), "amber": (234, 179, 8), "red": (239, 68, 68),
           "grey": (107, 114, 128)}
results = []   # (check, ok, detail)
timings = {}   # name -> [seconds]
WIDTH, HEIGHT = (800, 600) if host == "waybar" else (1024, 768)
# Where the host draws its bar: rows [top, bottom).
BAR = {"xfce": (0, 30), "waybar": (0, 30), "gnome": (0, 40), "gnome-stock": (0, 40),
       "kde": (HEIGHT - 40, HEIGHT), "mate": (0, 25), "lxqt": (0, 30),
       "cinnamon": (HEIGHT - 40, HEIGHT)}[host]


def record(check, ok, detail=""):
    results.append((check, bool(ok), detail))
    print(("PASS " if ok else "FAIL ") + check + (": " + detail if detail and not ok else ""),
          flush=True)
    return ok


def sh(*args, **kw):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kw)


# --- The screen -------------------------------------------------------------

class XScreen:
    """Pixels of the X server in DISPLAY, read with XGetImage (a few ms, where
    starting a program per picture costs 150 ms and more)."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                    ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    def __init__(self):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(self.XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage = None
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.display)

    def grab(self, left, top, w, h):
        image = self.x.XGetImage(self.display, self.root, left, top, w, h, 0xFFFFFFFF, 2)
        if not image:
            return None
        im = image.contents
        stride, raw = im.bytes_per_line, ctypes.string_at(im.data, im.bytes_per_line * h)
        self.x.XFree(im.data)
        self.x.XFree(image)
        rgb = bytearray()
        for y in range(h):
            row = raw[y * stride:y * stride + w * 4]
            for k in range(0, len(row), 4):  # B, G, R, X
                rgb += bytes((row[k + 2], row[k + 1], row[k]))
        return w, h, bytes(rgb)

    def save(self, path):
        sh("import", "-window", "root", "-depth", "8", path)


class WaylandScreen:
    """Pixels of the running compositor, with grim."""

    def grab(self, left, top, w, h):
        raw = sh("grim", "-g", "%d,%d %dx%d" % (left, top, w, h), "-t", "ppm", "-").stdout
        parts = raw.split(b"\n", 3)
        if len(parts) < 4 or parts[0] != b"P6":
            return None
        width, height = map(int, parts[1].split())
        return width, height, parts[3][:width * height * 3]

    def save(self, path):
        sh("grim", path)


def pixel(image, x, y):
    w, _, rgb = image
    k = (y * w + x) * 3
    return rgb[k], rgb[k + 1], rgb[k + 2]


# Where the icon was first seen: later looks are searched near it, so that
# other things of the bar (GNOME's clock is grey too) are not taken for it.
icon_place = None


def icon(want=None):
    """The icon's look in the bar and its centre (screen coordinates), or
    None: the state colour with most pixels near it (hosts tint and rescale
    the pictures a little). Until its place is known, the colour WANT is
    looked for first: other icons of the bar may be grey too."""
    global icon_place
    top, bottom = BAR
    left, width = 0, WIDTH
    if icon_place:
        # No icon is drawn wider than 24 px: its neighbours stay outside.
        left = max(0, icon_place[0] - 16)
        width = min(WIDTH, icon_place[0] + 16) - left
    image = screen.grab(left, top, width, bottom - top)
    if not image:
        return None
    w, h, rgb = image
    found = {}
    for k in range(0, len(rgb), 3):
        r, g, b = rgb[k], rgb[k + 1], rgb[k + 2]
        for name, (cr, cg, cb) in COLOURS.items():
            if (r - cr) ** 2 + (g - cg) ** 2 + (b - cb) ** 2 < 30 ** 2:
                found.setdefault(name, []).append(k // 3)
    best = max(found.items(), key=lambda kv: len(kv[1]), default=None)
    if want and len(found.get(want, [])) >= 12:
        best = (want, found[want])
    if not best or len(best[1]) < 12:
        return None
    xs, ys = [p % w for p in best[1]], [p // w for p in best[1]]
    return best[0], (left + (min(xs) + max(xs)) // 2, top + (min(ys) + max(ys)) // 2)


def settle_icon():
    """Waits until the icon (green) stays in one place (hosts slide new
    items in), and searches only there from then on."""
    global icon_place

    def steady():
        first = icon("green")
        time.sleep(0.5)
        return first if first and first == icon("green") else None

    icon_place = until("the icon settles in the bar", steady)[1]


def until(what, check, timeout=30, poll=0.01):
    return testlib.until(what, check, timeout, poll, lambda w: screen.save(
        os.path.join(outdir, "failed-%s.png" % re.sub(r"\W+", "-", w)[:40])))


def click(x, y, button="left"):
    if host == "waybar":
        sh(vpointer, str(x), str(y), str(WIDTH), str(HEIGHT), button)
    else:
        sh("xdotool", "mousemove", str(x), str(y), "click", "3" if button == "right" else "1")


def point(x, y):
    if host == "waybar":
        sh(vpointer, str(x), str(y), str(WIDTH), str(HEIGHT))
    else:
        sh("xdotool", "mousemove", str(x), str(y))


# --- The menu -----------------------------------------------------------------

def served_rows():
    """The menu's text rows as the tray serves them (GetLayout), as a host
    shows them: "__" is one "_"."""
    menu = dbus.Interface(dbus.SessionBus().get_object(
        "org.kde.StatusNotifierItem-%d-1" % tray.pid, "/MenuBar"), "com.canonical.dbusmenu")
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    return [str(p["label"]).replace("__", "_") for _, p, _ in children
            if p.get("type") != "separator"]


def normal(text):
    """What OCR can be held to: letters, digits and a few marks, lower case,
    without the status marks (fonts draw them as they like)."""
    text = text.lower().replace("\u2713", "").replace("\u25cb", "").replace("\u2717", "")
    return " ".join(re.findall(r"[a-z0-9_:.\-]+", text))


def changed_box(before, after, icon_at):
    """The box where two full screenshots differ, away from the icon (whose
    own highlight changes under the pointer)."""
    w, h, a = before
    _, _, b = after
    ix, iy = icon_at
    xs, ys = [], []
    for y in range(h):
        # The bar's own changes (its clock, hover effects) are not the menu;
        # only waybar draws its menu over the bar.
        if host != "waybar" and BAR[0] <= y < BAR[1]:
            continue
        if a[y * w * 3:(y + 1) * w * 3] == b[y * w * 3:(y + 1) * w * 3]:
            continue
        for x in range(0, w, 2):
            if abs(x - ix) <= 24 and abs(y - iy) <= 24:
                continue
            k = (y * w + x) * 3
            if a[k:k + 3] != b[k:k + 3]:
                xs.append(x)
                ys.append(y)
    if len(set(ys)) < 40:
        return None
    return min(xs), min(ys), max(xs) + 2, max(ys) + 1


def ocr(box, layout="6"):
    """The lines of text in a box of the screen, with each line's centre.
    LAYOUT is tesseract's page segmentation: 6, one block of lines (a menu);
    3, found by itself (columns side by side)."""
    left, top, right, bottom = box
    crop = os.path.join(outdir, "menu-crop.png")
    full = os.path.join(outdir, "menu-open.png")
    screen.save(full)
    sh("convert", full, "-crop", "%dx%d+%d+%d" % (right - left, bottom - top, left, top),
       "+repage", "-colorspace", "Gray", "-resize", "300%", crop)
    # Light text on a dark menu reads better turned round; then everything
    # darker than the menu's background (most of the crop) is ink, so that
    # the faint text of disabled rows reads as well as the rest.
    mean = float(sh("convert", crop, "-format", "%[fx:mean]", "info:").stdout or b"1")
    if mean < 0.5:
        sh("convert", crop, "-negate", crop)
        mean = 1 - mean
    sh("convert", crop, "-threshold", "%d%%" % max(10, int(mean * 100) - 12), crop)
    tsv = sh("tesseract", crop, "-", "--psm", layout, "tsv").stdout.decode(errors="replace")
    lines = {}
    for row in tsv.splitlines()[1:]:
        f = row.split("\t")
        if len(f) < 12 or not f[11].strip() or float(f[10]) < 0:
            continue
        key = (f[2], f[3], f[4])
        x, y, w, h = map(int, f[6:10])
        words, ys = lines.setdefault(key, ([], []))
        words.append(f[11])
        ys.append(y + h / 2)
    out = []
    for words, ys in sorted(lines.values(), key=lambda v: sum(v[1]) / len(v[1])):
        out.append((" ".join(words), left + 10, top + int(sum(ys) / len(ys) / 3)))
    return out


def open_menu():
    """Right-clicks the icon and waits for the menu to be drawn whole; its
    OCR lines and the time it took."""
    _, (x, y) = until("the icon is in the bar", icon)
    point(WIDTH // 2, HEIGHT // 2)
    time.sleep(0.3)  # the pointer leaves the icon; hovers settle
    before = screen.grab(0, 0, WIDTH, HEIGHT)
    start = time.monotonic()
    click(x, y, "right")
    box = until("the menu opens",
                lambda: changed_box(before, screen.grab(0, 0, WIDTH, HEIGHT), (x, y)))
    opened = time.monotonic() - start
    # Drawn whole: the box stops growing.
    while True:
        time.sleep(0.3)
        again = changed_box(before, screen.grab(0, 0, WIDTH, HEIGHT), (x, y))
        if again == box:
            break
        box = again
    return ocr(box), opened, box


def close_menu(box):
    # A click on empty desktop, away from the bar and the menu.
    left, top, right, bottom = box
    x = 20 if right > WIDTH // 2 else WIDTH - 20
    y = HEIGHT // 2
    click(x, y, "left")
    time.sleep(0.5)


def check_menu(step):
    lines, opened, box = open_menu()
    timings.setdefault("right click to menu", []).append(opened)
    served = served_rows()
    shown = [normal(text) for text, _, _ in lines if normal(text)]
    want = [normal(text) for text in served]
    ok = len(shown) == len(want) and all(
        difflib.SequenceMatcher(None, a, b).ratio() >= 0.75 for a, b in zip(shown, want))
    record("menu on screen equals GetLayout after '%s'" % step, ok,
           "shown %r, served %r" % (shown, want))
    return lines, box


# --- The run ------------------------------------------------------------------

def start_host():
    out = open(host_log, "w")
    if host == "xfce":
        return [subprocess.Popen(["xfce4-panel", "--disable-wm-check"], stdout=out,
                                 stderr=subprocess.STDOUT)]
    if host == "waybar":
        sway = subprocess.Popen(["sway", "-c", os.environ["KESTRUM_SWAY_CONFIG"]], stdout=out,
                                stderr=subprocess.STDOUT)
        runtime = os.environ["XDG_RUNTIME_DIR"]
        until("sway's socket", lambda: any(n.startswith("wayland-") and not n.endswith(".lock")
                                          for n in os.listdir(runtime)), timeout=60)
        os.environ["WAYLAND_DISPLAY"] = sorted(n for n in os.listdir(runtime)
                                               if n.startswith("wayland-")
                                               and not n.endswith(".lock"))[0]
        bar = subprocess.Popen(["waybar", "-c", os.environ["KESTRUM_WAYBAR_CONFIG"]], stdout=out,
                               stderr=subprocess.STDOUT)
        return [bar, sway]
    if host in ("gnome", "gnome-stock"):
        return [subprocess.Popen(["gnome-shell", "--x11", "--replace"], stdout=out,
                                 stderr=subprocess.STDOUT)]
    if host == "mate":
        return [subprocess.Popen(["mate-panel"], stdout=out, stderr=subprocess.STDOUT)]
    if host == "lxqt":
        return [subprocess.Popen(["lxqt-panel"], stdout=out, stderr=subprocess.STDOUT)]
    if host == "cinnamon":
        # Cinnamon's applet shows XApp status icons; xapp-sn-watcher (which a
        # Cinnamon session autostarts) is the watcher that makes items into
        # them.
        shell = subprocess.Popen(["cinnamon", "--replace"], stdout=out, stderr=subprocess.STDOUT)
        watcher = subprocess.Popen(["/usr/libexec/xapps/sn-watcher/xapp-sn-watcher"], stdout=out,
                                   stderr=subprocess.STDOUT)
        return [watcher, shell]
    kwin = subprocess.Popen(["kwin_x11"], stdout=out, stderr=subprocess.STDOUT)
    time.sleep(2)
    shell = subprocess.Popen(["plasmashell", "--no-respawn"], stdout=out, stderr=subprocess.STDOUT)
    return [shell, kwin]


def watcher_up():
    names = dbus.SessionBus().list_names()
    return "org.kde.StatusNotifierWatcher" in names


def colour_after(command, colour, name):
    start = time.monotonic()
    sim.stdin.write((command + "\n").encode())
    sim.stdin.flush()
    until("the icon turns %s after '%s'" % (colour, command),
          lambda: (icon() or ("", 0))[0] == colour)
    timings.setdefault("colour after the agent's command", []).append(time.monotonic() - start)
    record("%s after '%s'" % (colour, command), True)


def screen_text(box):
    """The words in a box of the screen, as OCR reads them (normal())."""
    return " ".join(normal(text) for text, _, _ in ocr(box, layout="3"))


def tray_env():
    return dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug,kestrum_tray::tray=trace")


def no_host_run():
    """GNOME as it ships: no notification area. The user is told once, in
    the log and by a notification, and nothing is shown in the bar."""
    global tray
    until("GNOME Shell's notification server on the bus",
          lambda: "org.freedesktop.Notifications" in dbus.SessionBus().list_names(),
          timeout=120, poll=0.2)
    notes_log = os.path.join(outdir, "notifications.log")
    monitor = subprocess.Popen(
        ["dbus-monitor", "--session",
         "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
        stdout=open(notes_log, "w"), stderr=subprocess.DEVNULL)
    try:
        # dbus-monitor prints its own name's signals once it listens.
        until("dbus-monitor listening", lambda: "NameAcquired" in read(notes_log)
              or "NameLost" in read(notes_log) or "member=" in read(notes_log))
        start = time.monotonic()
        tray = subprocess.Popen([tray_exe], stdout=open(tray_log, "w"), stderr=subprocess.STDOUT,
                                env=tray_env())
        until("the tray's warning in its log",
              lambda: "This desktop shows no tray icon" in read(tray_log), timeout=60)
        timings["warning after start"] = [time.monotonic() - start]
        record("the log says why there is no icon", True)

        def notifies():
            # Calls to the server's well-known name (its service passes each
            # on to the shell by a call of its own).
            return sum("destination=org.freedesktop.Notifications " in line
                       for line in read(notes_log).splitlines())

        until("the notification sent", lambda: notifies() >= 1)
        record("one notification to GNOME Shell's notification server",
               "Kestrum Tray cannot show its icon" in read(notes_log), read(notes_log)[-400:])
        # On screen: in the message list under the clock (banners queue
        # behind one another while the user is idle, and GNOME shows one of
        # its own at start), its summary cut to the list's width.
        click(WIDTH // 2, BAR[1] // 2)
        until("the notification in GNOME's message list",
              lambda: "kestrum tray cannot show" in screen_text((0, BAR[1], WIDTH, HEIGHT // 2)),
              timeout=30, poll=0.2)
        screen.save(os.path.join(outdir, "notification.png"))
        record("the notification shown", True)
        click(WIDTH // 2, BAR[1] // 2)  # the list closed again

        # The agent's changes reach the tray, and tell the user nothing more.
        before = read(tray_log).count("Updated status")
        sim.stdin.write(b"connected false\n")
        sim.stdin.flush()
        until("the tray takes the agent's change",
              lambda: read(tray_log).count("Updated status") > before)
        record("no second notification", notifies() == 1, "%d Notify calls" % notifies())
        # Its look now would be red: no red in the bar (GNOME's own text and
        # buttons there are grey).
        record("no icon in the bar", (icon("red") or ("", 0))[0] != "red")
        tray.send_signal(signal.SIGTERM)
        try:
            status = tray.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the tray did not end on SIGTERM")
        record("SIGTERM ends it with status 0", status == 0, "status %r" % status)
    finally:
        monitor.terminate()


def host_run():
    """A host with a notification area: the icon, its colours, its menu,
    Force Check-in and Exit Tray, as a user sees them."""
    global tray
    until("the host's watcher on the bus", watcher_up, timeout=120, poll=0.2)
    time.sleep(2)  # the bar drawn, its first layout done
    start = time.monotonic()
    tray = subprocess.Popen([tray_exe], stdout=open(tray_log, "w"), stderr=subprocess.STDOUT,
                            env=tray_env())
    until("the icon shows green", lambda: (icon("green") or ("", 0))[0] == "green", timeout=60)
    timings["icon visible after start"] = [time.monotonic() - start]
    record("icon shown", True)
    settle_icon()
    screen.save(os.path.join(outdir, "icon.png"))
    check_menu_lines, box = check_menu("start")
    screen.save(os.path.join(outdir, "menu.png"))
    close_menu(box)

    steps = (("connected false", "red"), ("connected true", "green"),
             ("hostname LAB_PC7", None), ("drop", "grey"), ("stop", "grey"),
             ("start", "green"))
    for command, colour in steps:
        if colour is None:
            # No new colour: the menu's rows change (a known row's label).
            sim.stdin.write((command + "\n").encode())
            sim.stdin.flush()
            value = command.split(" ", 1)[1]
            until("the tray serves '%s'" % command,
                  lambda: any(value in row for row in served_rows()))
        else:
            colour_after(command, colour, command)
        if command == "drop":
            # Grey while the link is down, green again once it
            # reconnects (2 s later).
            until("green after the reconnection",
                  lambda: (icon() or ("", 0))[0] == "green", timeout=30)
        _, box = check_menu(command)
        close_menu(box)

    # Force Check-in from the menu reaches the agent.
    lines, _, box = open_menu()
    before = read(sim_log).count('{"type":"force_checkin"}')
    row = [l for l in lines if "force" in normal(l[0])]
    if record("Force Check-in found on screen", row, repr([l[0] for l in lines])):
        click(row[0][1] + 30, row[0][2], "left")
        until("force_checkin at the agent",
              lambda: read(sim_log).count('{"type":"force_checkin"}') > before)
        record("Force Check-in reaches the agent", True)

    # Exit Tray ends the program with status 0 and the icon leaves.
    until("green after the check-in", lambda: (icon() or ("", 0))[0] == "green")
    lines, _, box = open_menu()
    row = [l for l in lines if "exit" in normal(l[0])]
    if record("Exit Tray found on screen", row, repr([l[0] for l in lines])):
        start = time.monotonic()
        click(row[0][1] + 30, row[0][2], "left")
        try:
            status = tray.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the tray did not exit")
        timings["Exit Tray to process ended"] = [time.monotonic() - start]
        record("Exit Tray ends with status 0", status == 0, "status %r" % status)
        # It was green: no green left where it was (the grey of a bar's
        # text, next to it on some bars, is not taken for it).
        until("the icon leaves the bar", lambda: (icon() or ("", 0))[0] != "green")
        record("the icon leaves the bar", True)


screen = None
hosts = start_host()
screen = WaylandScreen() if host == "waybar" else XScreen()
sim = subprocess.Popen([sim_exe], stdin=subprocess.PIPE, stdout=open(sim_log, "w"),
                       stderr=subprocess.STDOUT)
tray = None
try:
    try:
        if host == "gnome-stock":
            no_host_run()
        else:
            host_run()
    except Failure as e:
        record(str(e), False)
    except dbus.DBusException as e:
        record("the bus: " + str(e), False)
finally:
    if tray and tray.poll() is None:
        tray.kill()
    try:
        sim.stdin.write(b"quit\n")
        sim.stdin.flush()
        sim.wait(timeout=10)
    except Exception:
        sim.kill()
    for p in hosts:
        p.terminate()
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()

for name, values in timings.items():
    print("TIME %s: %s" % (name, ", ".join("%.0f ms" % (v * 1000) for v in values)))
print(json.dumps({"host": host, "checks": [[c, ok] for c, ok, _ in results],
                  "timings": {k: [round(v * 1000) for v in vs] for k, vs in timings.items()}}))
sys.exit(0 if results and all(ok for _, ok, _ in results) else 1)
