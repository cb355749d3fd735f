#!/usr/bin/env python3
"""Benchmarks of the web interface's server (mxweb) beside a real unit at 160 ports:

  idle     mxweb's CPU with no page open, against the goal of 0.2 % of a core
  memory   mxweb's RSS idle and with 50 pages open, against the goal of 15 MB
  pages    50 WebSocket pages open at once: every route change (TCP 5000) must reach
           every page; the time from the unit's reply to the last page's message

Runs inside its own IPC and network namespace (re-executes itself under tests/nsrun).
  bench_server.py --build build [--quick]
"""
import argparse
import base64
import json
import os
import select
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
import bench_unit as bu  # noqa: E402  (the board root, the unit, CPU and the table)

PORT = 8080
PAGES = 50


class Web:
    def __init__(self, build, board):
        env = dict(os.environ, MX_ROOT=board.dir)
        self.proc = subprocess.Popen([os.path.join(build, "bin", "mxweb")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

    def rss_mb(self, field="VmRSS:"):
        """RSS in MB; "RssAnon:" gives mxweb's own memory (the rest are library pages
        shared with the unit)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


def get_state():
    with socket.create_connection(("127.0.0.1", PORT), timeout=5) as s:
        s.sendall(b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data.split(b"\r\n\r\n", 1)[1] or b"{}")


def wait_running(timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if get_state().get("running"):
                return True
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return False


class Page:
    """One page's WebSocket: the handshake, then text frames parsed as JSON."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (PORT, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self.buf += self.sock.recv(4096)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("handshake refused")
        self.sock.setblocking(False)
        self.routes = None

    def messages(self):
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.buf += chunk
        except BlockingIOError:
            pass
        out = []
        while len(self.buf) >= 2:
            n, off = self.buf[1] & 0x7F, 2
            if n == 126:
                n, off = int.from_bytes(self.buf[2:4], "big"), 4
            elif n == 127:
                n, off = int.from_bytes(self.buf[2:10], "big"), 10
            if len(self.buf) < off + n:
                break
            opcode, payload = self.buf[0] & 0x0F, self.buf[off:off + n]
            self.buf = self.buf[off + n:]
            if opcode == 1:
                msg = json.loads(payload)
                if "routes" in msg:
                    self.routes = msg["routes"]
                out.append(msg)
        return out


def run_ns(pid):
    """CPU time of all the process's threads in ns (the scheduler's own count: clock
    ticks are 10 ms, too coarse for an idle server's 20 ms in 20 s)."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # the thread ended meanwhile
    return total


def cpu_pct(pid, seconds):
    return idle_figures(pid, seconds)[0]


def wakes(pid):
    """How often the process's threads went to sleep (and so woke again): the
    voluntary context switches of all of them."""
    total = 0
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass  # the thread ended meanwhile
    return total


def idle_figures(pid, seconds):
    """CPU in % of a core and wake-ups a second, over the same seconds."""
    t0, c0, w0 = time.monotonic(), run_ns(pid), wakes(pid)
    time.sleep(seconds)
    c1, w1, dt = run_ns(pid), wakes(pid), time.monotonic() - t0
    return 100.0 * (c1 - c0) / 1e9 / dt, (w1 - w0) / dt


def tcp_command(command):
    with socket.create_connection(("127.0.0.1", 5000), timeout=5) as s:
        s.sendall(command)
        reply = b""
        while not reply.endswith(b"."):
            reply += s.recv(64)
    return time.monotonic()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if not bu.in_namespace():
        nsrun = os.path.join(TOP, "tests", "nsrun")
        os.execv(nsrun, [nsrun, sys.executable] + sys.argv)
    args.build = os.path.abspath(args.build)
    board = bu.Board({"port": 160})
    with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
        f.write("[web]\nport=%d\n" % PORT)
    unit = bu.Unit(args.build, board)
    web = Web(args.build, board)
    try:
        if not wait_running(30):
            print("mxweb did not see the unit running")
            return 1
        idle_s = 5 if args.quick else 20
        time.sleep(2)
        bu.row("idle CPU, no page open (%d s)" % idle_s, cpu_pct(web.proc.pid, idle_s), "% core", 0.2, "goal 0.2 %")
        bu.row("RSS idle", web.rss_mb(), "MB", 15.0, "goal 15 MB")

        pages = [Page() for _ in range(PAGES)]
        deadline = time.monotonic() + 30
        while any(p.routes is None for p in pages) and time.monotonic() < deadline:
            for p in pages:
                p.messages()
            time.sleep(0.01)
        changes = 10 if args.quick else 40
        latencies, missed = [], 0
        for i in range(changes):
            board.drain(board.MATRIX)
            want = (i % 159) + 2
            sent = tcp_command(b"%dx1." % want)
            waiting, last = set(range(PAGES)), None
            end = time.monotonic() + 5
            while waiting and time.monotonic() < end:
                socks = [pages[k].sock for k in waiting]
                select.select(socks, [], [], 0.05)
                for k in list(waiting):
                    pages[k].messages()
                    if pages[k].routes and pages[k].routes[0] == want:
                        waiting.discard(k)
                        last = time.monotonic()
            missed += len(waiting)
            if not waiting:
                latencies.append((last - sent) * 1000.0)
            time.sleep(0.1)
        if os.environ.get("MX_BENCH_VERBOSE"):
            print("latencies ms:", " ".join("%.0f" % v for v in latencies))
        bu.row("%d pages: changes that reached every page" % PAGES, float(changes * PAGES - missed) / PAGES,
               "of %d" % changes, float(changes), "all must arrive")
        bu.row("%d pages: unit reply to last page, p50" % PAGES, bu.pct(latencies, 50), "ms", None,
               "watch every %d ms" % 20)
        bu.row("%d pages: unit reply to last page, p99" % PAGES, bu.pct(latencies, 99), "ms", None, "")
        bu.row("%d pages open, idle CPU (status once a second)" % PAGES, cpu_pct(web.proc.pid, idle_s / 2),
               "% core", None, "")
        bu.row("RSS with %d pages" % PAGES, web.rss_mb(), "MB", 15.0, "goal 15 MB")
        bu.row("RSS with %d pages, anonymous only" % PAGES, web.rss_mb("RssAnon:"), "MB", None,
               "the rest: library pages shared with the unit")
        for p in pages:
            p.sock.close()
    finally:
        web.stop()
        unit.stop()
        board.close()
    bu.print_table()
    return 0


if __name__ == "__main__":
    sys.exit(main())
