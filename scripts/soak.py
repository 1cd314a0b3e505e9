#!/usr/bin/env python3
"""Soak and fault figures for the agent link: kestrum-linkwatch (an optimised
build) against hostile or broken agents of this script's own, on a Unix
socket. One line per scenario, with its figures and whether it held against
"keeps working, loses no data, memory bounded".

With --wine EMULATOR TRAY_EXE SIM_EXE STATS_EXE it also restarts the sample
agent 200 times (--wine-restarts) under a running kestrum-tray.exe, and
reports the Wine process's resident memory and the tray's handle, GDI and
USER object counts at the start, the middle and the end.

Usage: soak.py LINKWATCH [--restarts N] [--flood-seconds S] [--only NAME,...]
               [--wine EMULATOR TRAY_EXE SIM_EXE STATS_EXE [--wine-restarts N]]"""

import argparse
import contextlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
from testlib import Told  # noqa: E402

STATUS = ('{"type":"status","payload":{"connected":true,"last_checkin":null,'
          '"server_url":"wss://m","agent_version":"1","device_id":"D","hostname":"%s",'
          '"error":null}}\n')
OPENING = b'{"type":"subscribe"}\n{"type":"get_status"}\n{"type":"get_policy"}\n'
MIB = 1024 * 1024


def rss_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Watch(Told):
    """kestrum-linkwatch on a socket path, its output counted as it comes."""

    def __init__(self, exe, path, delay_ms):
        env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug")
        Told.__init__(self, [exe, "--endpoint", path, "--reconnect-delay-ms", str(delay_ms)],
                      subprocess.PIPE, env)
        self.lock = threading.Lock()
        self.counts = {}
        self.last = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            key = line.split(": ", 1)[-1]
            for prefix in ("Updated status", "Connected to agent", "Connection error",
                           "Disconnected from agent", "Invalid response", "Sent request",
                           "status "):
                if key.startswith(prefix):
                    with self.lock:
                        self.counts[prefix] = self.counts.get(prefix, 0) + 1
            with self.lock:
                self.last = (self.last + [line])[-5:]

    def count(self, prefix):
        with self.lock:
            return self.counts.get(prefix, 0)

    def until(self, prefix, n, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if self.count(prefix) >= n:
                return True
            time.sleep(0.005)
        return False



class Agent:
    """A listening socket that can be closed and opened again (an agent
    restart)."""

    def __init__(self, path):
        self.path = path
        self.server = None

    def start(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.path)
        self.server.listen(4)

    def accept(self, timeout=30):
        self.server.settimeout(timeout)
        conn, _ = self.server.accept()
        conn.settimeout(timeout)
        return conn

    def stop(self):
        if self.server:
            self.server.close()
            self.server = None


@contextlib.contextmanager
def linked(exe, path, delay_ms):
    """An agent serving `path` and linkwatch connected to it: yields the
    agent, the watch and the first connection, its opening requests read."""
    agent = Agent(path)
    agent.start()
    watch = Watch(exe, path, delay_ms)
    try:
        conn = agent.accept()
        read_exactly(conn, len(OPENING))
        yield agent, watch, conn
    finally:
        watch.stop()
        agent.stop()


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def verdict(ok):
    return "held" if ok else "FAILED"


def restarts(exe, path, n):
    agent = Agent(path)
    agent.start()
    watch = Watch(exe, path, 5)
    samples = {}
    ok = True
    try:
        for k in range(n):
            conn = agent.accept()
            if read_exactly(conn, len(OPENING)) != OPENING:
                ok = False
            conn.sendall((STATUS % ("restart-%d" % k)).encode())
            if not watch.until("Updated status", k + 1):
                ok = False
                break
            if k in (0, n // 2, n - 1):
                samples[k] = (rss_kib(watch.p.pid), fds(watch.p.pid))
            conn.close()
            agent.stop()  # the agent goes away...
            agent.start()  # ...and comes back
        growth = samples[n - 1][0] - samples[0][0] if len(samples) == 3 else None
        ok = ok and growth is not None and growth < 1024 and samples[n - 1][1] <= samples[0][1] + 1
        figures = ", ".join("after %d: %d KiB, %d fds" % (k + 1, r, f)
                            for k, (r, f) in sorted(samples.items()))
        print("restarts: %d agent restarts, %s: %s" % (n, figures, verdict(ok)), flush=True)
    finally:
        watch.stop()
        agent.stop()


def flood(exe, path, seconds):
    with linked(exe, path, 50) as (agent, watch, conn):
        # Many lines per send, as fast as the link takes them.
        batch = "".join(STATUS % ("flood-%d" % k) for k in range(200)).encode()
        sent = 0
        peak = 0
        end = time.time() + seconds
        while time.time() < end:
            conn.sendall(batch)
            sent += 200
            if sent % 20000 == 0:
                peak = max(peak, rss_kib(watch.p.pid))
        conn.sendall((STATUS % "flood-last").encode())
        sent += 1
        applied = watch.until("Updated status", sent, timeout=120)
        rss = rss_kib(watch.p.pid)
        ok = applied and watch.count("Updated status") == sent and peak < 64 * 1024
        print("flood: %d status lines in %d s, %d applied, resident %d KiB at the peak, %d KiB "
              "after: %s" % (sent, seconds, watch.count("Updated status"), max(peak, rss), rss,
                             verdict(ok)), flush=True)
        conn.close()


def endless_line(exe, path):
    with linked(exe, path, 50) as (agent, watch, conn):
        chunk = b"x" * 65536
        sent = 0
        try:
            # Up to 1 GiB without a line feed, unless the link ends it first.
            while sent < 1024 * MIB:
                conn.sendall(chunk)
                sent += len(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        ended = watch.until("Connection error", 1)
        peak = rss_kib(watch.p.pid, "VmHWM")
        again = agent.accept()
        reconnected = read_exactly(again, len(OPENING)) == OPENING
        again.sendall((STATUS % "after-endless").encode())
        works = watch.until("Updated status", 1)
        ok = ended and reconnected and works and peak < 64 * 1024
        print("endless line: the link ended it after %.1f MiB, peak resident %d KiB, reconnected "
              "and applied a status after: %s" % (sent / MIB, peak, verdict(ok)), flush=True)
        conn.close()
        again.close()


def stalled(exe, path):
    """Slow (a line a byte at a time), silent (never answers) and never-reading
    agents: the link's CPU while stalled, and requests delivered afterwards."""
    results = []
    with linked(exe, path, 50) as (agent, watch, conn):
        # Slow: one status line, a byte every 10 ms.
        before = cpu_seconds(watch.p.pid)
        for b in (STATUS % "slow").encode():
            conn.send(bytes([b]))
            time.sleep(0.01)
        slow_ok = watch.until("Updated status", 1)
        results.append(("slow", cpu_seconds(watch.p.pid) - before, slow_ok))

        # Silent: the agent says nothing for 5 s; the link waits, idle.
        before = cpu_seconds(watch.p.pid)
        time.sleep(5)
        results.append(("silent", cpu_seconds(watch.p.pid) - before, True))

        # Never reading: 5000 requests queued while the agent reads nothing;
        # then it reads, and every one must arrive, in order.
        before = cpu_seconds(watch.p.pid)
        for k in range(5000):
            watch.tell("force_checkin" if k % 2 == 0 else "stop_agent")
        time.sleep(5)
        stalled_cpu = cpu_seconds(watch.p.pid) - before
        expected = b"".join(b'{"type":"force_checkin"}\n' if k % 2 == 0 else
                            b'{"type":"stop_agent"}\n' for k in range(5000))
        got = read_exactly(conn, len(expected))
        results.append(("never-reading", stalled_cpu, got == expected))
        conn.close()
        ok = all(r[2] for r in results) and all(r[1] < 0.5 for r in results)
        print("stalled agents: " + ", ".join("%s %.3f s CPU%s" % (
            name, cpu, "" if good else " (data lost)") for name, cpu, good in results) +
              "; 5000 requests delivered in order after the stall: %s" % verdict(ok), flush=True)


def garbage(exe, path):
    with linked(exe, path, 50) as (agent, watch, conn):
        rnd = random.Random(7)
        lines = 0
        for k in range(2000):
            kind = k % 4
            if kind == 0:
                line = bytes(rnd.randrange(32, 127) for _ in range(rnd.randrange(1, 300)))
            elif kind == 1:
                line = b'{"type":"status","payload":[' + bytes(rnd.randrange(48, 58)
                                                            for _ in range(20)) + b"]"
            elif kind == 2:
                line = b'{"type":"nonsense","payload":{}}'
            else:
                line = b"\x1b[2J\x1b[H" + b"x" * rnd.randrange(0, 3000)
            conn.sendall(line.replace(b"\n", b" ") + b"\n")
            lines += 1
        conn.sendall((STATUS % "after-garbage").encode())
        applied = watch.until("Updated status", 1)
        invalid = watch.count("Invalid response")
        # A line that is not UTF-8 ends the connection; the next one works.
        conn.sendall(b"\xff\xfe\n")
        ended = watch.until("Connection error", 1)
        again = agent.accept()
        reconnected = read_exactly(again, len(OPENING)) == OPENING
        ok = applied and invalid == lines and ended and reconnected
        print("garbage: %d invalid lines, %d logged as invalid, a status after them applied, "
              "bytes that are not UTF-8 ended the connection and the next one opened: %s"
              % (lines, invalid, verdict(ok)), flush=True)
        conn.close()
        again.close()


def wine_restarts(emulator, tray_exe, sim_exe, stats_exe, n):
    """The real tray under Wine against the sample agent, stopped and
    started n times."""
    env = dict(os.environ, NO_COLOR="1", KESTRUM_LOG="kestrum_tray=debug")
    sim = subprocess.Popen([emulator, sim_exe], stdin=subprocess.PIPE,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    log = tempfile.NamedTemporaryFile(prefix="kestrum-soak-tray-", suffix=".log", delete=False)
    tray = subprocess.Popen([emulator, tray_exe], stdout=log, stderr=subprocess.STDOUT, env=env)

    def count(text):
        with open(log.name, encoding="utf-8", errors="replace") as f:
            return f.read().count(text)

    def wait(text, n_at_least, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if count(text) >= n_at_least:
                return True
            time.sleep(0.05)
        return False

    def tell(command):
        sim.stdin.write((command + "\n").encode())
        sim.stdin.flush()

    def sample():
        # Wine 8.0 answers 0 for GetProcessHandleCount and GetGuiResources,
        # even for the calling process: the counts are printed as Wine gives
        # them, and the Wine process's own descriptors stand in for handles.
        stats = subprocess.run([emulator, stats_exe, "kestrum-tray.exe"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout.strip()
        return "%d KiB, %d descriptors, %s" % (rss_kib(tray.pid), fds(tray.pid),
                                               stats.split(" ", 1)[-1] if stats else "?")

    samples = {}
    ok = wait("Connected to agent", 1) and wait("Updated status", 1)
    try:
        for k in range(n):
            if k in (0, n // 2):
                samples[k] = sample()
            ended = count("Disconnected from agent") + count("Connection error")
            tell("stop")
            if not wait_for_any(count, ("Disconnected from agent", "Connection error"), ended + 1):
                ok = False
                break
            tell("start")
            if not wait("Connected to agent", k + 2):
                ok = False
                break
        wait("Updated status", n + 1)
        samples[n] = sample()
    finally:
        tray.kill()
        tell("quit")
        sim.wait(timeout=30)
    print("wine restarts: %d agent restarts under kestrum-tray.exe, %s: %s" % (
        n, "; ".join("after %d: %s" % (k, v) for k, v in sorted(samples.items())),
        verdict(ok)), flush=True)


def wait_for_any(count, texts, n_at_least, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        if sum(count(t) for t in texts) >= n_at_least:
            return True
        time.sleep(0.05)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("linkwatch")
    ap.add_argument("--restarts", type=int, default=1000)
    ap.add_argument("--flood-seconds", type=int, default=30)
    ap.add_argument("--only", default="")
    ap.add_argument("--wine", nargs=4, metavar=("EMULATOR", "TRAY_EXE", "SIM_EXE", "STATS_EXE"))
    ap.add_argument("--wine-restarts", type=int, default=200)
    args = ap.parse_args()
    only = set(filter(None, args.only.split(",")))
    folder = tempfile.mkdtemp(prefix="kestrum-soak-")
    path = os.path.join(folder, "agent.sock")
    scenarios = [
        ("restarts", lambda: restarts(args.linkwatch, path, args.restarts)),
        ("flood", lambda: flood(args.linkwatch, path, args.flood_seconds)),
        ("endless", lambda: endless_line(args.linkwatch, path)),
        ("stalled", lambda: stalled(args.linkwatch, path)),
        ("garbage", lambda: garbage(args.linkwatch, path)),
    ]
    if args.wine:
        scenarios.append(("wine", lambda: wine_restarts(*args.wine, args.wine_restarts)))
    for name, run in scenarios:
        if not only or name in only:
            run()


if __name__ == "__main__":
    main()
