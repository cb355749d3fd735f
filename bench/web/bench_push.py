#!/usr/bin/env python3
"""Change to WebSocket message: the time from a route change sent on TCP 5000 to its
message read at each open page, with 1 and 50 pages (p50, p99 over every page's
message), beside the unit's own push of the same change to a router client on
TCP 9990; and mxweb idle with one page open (wake-ups a second, CPU).

Runs inside its own IPC and network namespace (re-executes itself under tests/nsrun).
  bench_push.py --build build-h8r [--mxweb OTHER/bin/mxweb] [--quick]
--mxweb measures another mxweb binary (an older build) beside the same unit.
"""
import argparse
import os
import random
import select
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
sys.path.insert(0, HERE)
import bench_unit as bu  # noqa: E402
import bench_server as bs  # noqa: E402  (the page's WebSocket, the state request)


def wakeups(pid):
    """Context switches of every thread of pid: each one is a wake-up (or a preemption)."""
    total = 0
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Router:
    """A router client on 9990 past its prelude; routing blocks stamped on arrival."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", 9990), timeout=10)
        self.buf = b""
        while b"END PRELUDE:\n\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        self.buf = self.buf.split(b"END PRELUDE:\n\n", 1)[1]


def send_change(command):
    s = socket.create_connection(("127.0.0.1", 5000), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    t = time.monotonic()
    s.sendall(command)
    return s, t


def measure(pages, router, changes, board):
    """Per change: each page's arrival and the router client's, from the send; all
    sockets in one wait, each stamped as it turns readable."""
    at_pages, at_last, at_router, missed = [], [], [], 0
    for i in range(changes):
        board.drain(board.MATRIX)
        want = (i % 159) + 2
        line = b"\n0 %d\n" % (want - 1)
        conn, sent = send_change(b"%dx1." % want)
        waiting = {p.sock.fileno(): p for p in pages}
        routed = None
        end = time.monotonic() + 5
        last = None
        while (waiting or routed is None) and time.monotonic() < end:
            fds = list(waiting) + ([] if routed is not None else [router.sock.fileno()])
            r, _, _ = select.select(fds, [], [], 0.05)
            now = time.monotonic()  # stamped before any message is parsed
            for fd in r:
                if fd == router.sock.fileno():
                    router.buf += router.sock.recv(65536)
                    if line in router.buf:
                        routed = now
                        router.buf = b""
                    continue
                p = waiting[fd]
                p.messages()
                if p.routes and p.routes[0] == want:
                    del waiting[fd]
                    at_pages.append((now - sent) * 1000.0)
                    last = now
        missed += len(waiting)
        if not waiting:
            at_last.append((last - sent) * 1000.0)
        if routed is not None:
            at_router.append((routed - sent) * 1000.0)
        conn.close()
        # A random gap: a fixed one would fall at the same phase of a periodic look.
        time.sleep(0.05 + random.uniform(0.0, 0.02))
    return at_pages, at_last, at_router, missed


def open_pages(n):
    pages = [bs.Page() for _ in range(n)]
    end = time.monotonic() + 30
    while any(p.routes is None for p in pages) and time.monotonic() < end:
        for p in pages:
            p.messages()
        time.sleep(0.01)
    return pages


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--mxweb", help="mxweb binary to measure (default: the build's)")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if not bu.in_namespace():
        nsrun = os.path.join(TOP, "tests", "nsrun")
        os.execv(nsrun, [nsrun, sys.executable] + sys.argv)
    args.build = os.path.abspath(args.build)
    board = bu.Board({"port": 160})
    with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
        f.write("[web]\nport=%d\n" % bs.PORT)
    unit = bu.Unit(args.build, board)
    binary = os.path.abspath(args.mxweb) if args.mxweb else os.path.join(args.build, "bin", "mxweb")
    web = subprocess.Popen([binary], env=dict(os.environ, MX_ROOT=board.dir),
                           stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        if not bs.wait_running(30):
            print("mxweb did not see the unit running")
            return 1
        changes = 50 if args.quick else 300
        idle_s = 5 if args.quick else 20
        router = Router()
        for n in (1, 50):
            pages = open_pages(n)
            time.sleep(0.5)
            if n == 1:
                w0, c0, t0 = wakeups(web.pid), bu.proc_ticks(web.pid), time.monotonic()
                time.sleep(idle_s)
                wall = time.monotonic() - t0
                bu.row("1 page open, idle: mxweb wake-ups (%d s)" % idle_s, (wakeups(web.pid) - w0) / wall, "/s")
                bu.row("1 page open, idle: mxweb CPU", 100.0 * (bu.proc_ticks(web.pid) - c0) / bu.CLK / wall,
                       "% core")
            at_pages, at_last, at_router, missed = measure(pages, router, changes, board)
            base = bu.pct(at_router, 50)
            bu.row("%d page(s): change to page, p50" % n, bu.pct(at_pages, 50), "ms", base,
                   "baseline: 9990 push p50")
            bu.row("%d page(s): change to page, p99" % n, bu.pct(at_pages, 99), "ms", bu.pct(at_router, 99),
                   "baseline: 9990 push p99; goal < 5 ms")
            if n > 1:
                bu.row("%d pages: change to the last page, p50 / p99" % n, bu.pct(at_last, 50), "ms", None,
                       "p99 %.3f ms" % bu.pct(at_last, 99))
            bu.row("%d page(s): messages missed" % n, float(missed), "of %d" % (changes * n), None,
                   "must be 0")
            for p in pages:
                p.sock.close()
            time.sleep(0.5)
        # The unit killed and started again under the same mxweb: its pushes must be
        # followed again (a link left down would show the comparison's 20 ms here).
        router.sock.close()
        unit.proc.kill()
        unit.proc.wait()
        unit = bu.Unit(args.build, board)
        if bu.wait_tcp(9990, 30) is None:
            print("the unit did not start again")
            return 1
        pages = open_pages(1)
        router = Router()
        measure(pages, router, 3, board)  # until mxweb follows the new unit's block
        time.sleep(1.5)  # past the follower's next try (every second while its link is down)
        at_pages, _, at_router, missed = measure(pages, router, changes, board)
        bu.row("1 page, unit killed and restarted: change to page, p50", bu.pct(at_pages, 50), "ms",
               bu.pct(at_router, 50), "baseline: 9990 push p50")
        bu.row("1 page, unit killed and restarted: p99", bu.pct(at_pages, 99), "ms", bu.pct(at_router, 99),
               "missed %d" % missed)
        router.sock.close()
    finally:
        web.terminate()
        web.wait(10)
        unit.stop()
        board.close()
    bu.print_table()
    return 0


if __name__ == "__main__":
    sys.exit(main())
