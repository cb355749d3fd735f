#!/usr/bin/env python3
"""The network endpoints (one thread, one epoll loop), each figure beside its
baseline in the same run:

  push      9990 routing block after a TCP 5000 route change, and after a write
            into the shared block by another process; baseline: a TCP round trip
            to the raw epoll server (bench/protocols/mxbaseline.cpp)
  idle      TCP and UDP round trip with 500 idle TCP connections open, beside the
            same round trip with none
  pause     round trip with a 1 ms pause between commands, beside the raw server
            with the same pause
  recall    a second client's query while another client's recall waits, beside
            the same query with no recall
  startup   every reply while the unit starts and builds its pages, probed every
            millisecond from the first accept (N = 16 and 160); the largest, beside
            the raw server's largest over the same probing

Unit, raw server and this client are pinned to one CPU (--pin). Runs inside its
own IPC and network namespace (re-executes itself under tests/nsrun).
  bench_net.py --build build-bench [--quick] [--pin CPU]
"""
import argparse
import ctypes
import os
import select
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
from bench_unit import Board, Unit, pct, wait_tcp, row, print_table, in_namespace  # noqa: E402

RAW_TCP, RAW_UDP = 5100, 4100
ROUTE_MAP = 69545  # anRouteMap in the shared block


def tcp(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def udp(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.connect(("127.0.0.1", port))
    return s


def read_until(s, end, timeout=5.0):
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(end):
        r, _, _ = select.select([s], [], [], max(0.0, deadline - time.monotonic()))
        if not r:
            raise TimeoutError(got)
        chunk = s.recv(65536)
        if not chunk:
            raise EOFError(got)
        got += chunk
    return got


def round_trip(s, cmd, pause):
    if pause:
        time.sleep(pause)
    t = time.perf_counter()
    s.send(cmd)
    read_until(s, b".")
    return (time.perf_counter() - t) * 1000.0


def alternate(pairs, n, pause=0.0):
    """Samples (ms) for each (socket, command), taken in turns."""
    out = [[] for _ in pairs]
    for _ in range(n):
        for k, (s, cmd) in enumerate(pairs):
            out[k].append(round_trip(s, cmd, pause))
    return out


class Block:
    """The shared block as another process on the board attaches it."""

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        shmid = libc.shmget(1, 0, 0)
        self.base = libc.shmat(shmid, None, 0)

    def set_route(self, output, value):
        ctypes.c_uint16.from_address(self.base + ROUTE_MAP + 2 * output).value = value


def router_client():
    s = tcp(9990)
    read_until(s, b"END PRELUDE:\n\n")
    return s


def bench_push(args, n):
    board = Board({"port": 16})
    unit = Unit(args.build, board, args.pin)
    try:
        wait_tcp(9990, 10)
        unit.wait_output(b"t0 ", 10)
        r = router_client()
        c = tcp(5000)
        raw = tcp(RAW_TCP)
        block = Block()
        inside, outside, base = [], [], []
        for i in range(n):
            base.append(round_trip(raw, b"1x1.", 0))
            # Inside: a route change on TCP 5000, timed from the send to the push.
            time.sleep(0.002)
            t = time.perf_counter()
            c.send(b"%dx1." % (1 + i % 2 + 1))
            read_until(r, b"\n\n")
            inside.append((time.perf_counter() - t) * 1000.0)
            read_until(c, b"OK.")
            # Outside: another process writes the block.
            time.sleep(0.002)
            t = time.perf_counter()
            block.set_route(1, i % 2 + 2)
            read_until(r, b"\n\n")
            outside.append((time.perf_counter() - t) * 1000.0)
        b50 = pct(base, 50)
        row("push after TCP 5000 change, p50", pct(inside, 50), "ms", b50, "goal < 1 ms")
        row("push after TCP 5000 change, p99", pct(inside, 99), "ms", b50, "goal < 5 ms")
        row("push after outside block write, p50", pct(outside, 50), "ms", b50, "")
        row("push after outside block write, p99", pct(outside, 99), "ms", b50, "goal < 20 ms")
    finally:
        unit.stop()
        board.close()


def bench_idle_and_pause(args, n):
    board = Board({"port": 16})
    unit = Unit(args.build, board, args.pin)
    try:
        wait_tcp(5000, 10)
        unit.wait_output(b"t1 ", 10)
        time.sleep(2.5)  # the pages are built one every 2 s: let the first ones pass
        t5, u5, traw, uraw = tcp(5000), udp(4000), tcp(RAW_TCP), udp(RAW_UDP)
        pairs = [(t5, b"1x1."), (u5, b"1x1."), (traw, b"1x1."), (uraw, b"1x1.")]
        none = alternate(pairs, n)
        idle = [tcp(5000) for _ in range(500)]
        time.sleep(0.5)
        many = alternate(pairs, n)
        for s in idle:
            s.close()
        # The machine drifts between the two phases: each phase is read against the
        # raw server measured in turns with it.
        for k, name in enumerate(["TCP", "UDP"]):
            with_idle = pct(many[k], 50) / pct(many[k + 2], 50)
            without = pct(none[k], 50) / pct(none[k + 2], 50)
            row("%s round trip p50 / raw, 500 idle connections" % name, with_idle, "x", without,
                "baseline: the same with none; goal <= 1.1x")
            row("%s round trip p50, 500 idle connections" % name, pct(many[k], 50), "ms", pct(many[k + 2], 50),
                "baseline: raw server, same phase")
            row("%s round trip p50, none" % name, pct(none[k], 50), "ms", pct(none[k + 2], 50),
                "baseline: raw server, same phase")
        paused = alternate(pairs, max(50, n // 2), pause=0.001)
        for k, name in enumerate(["TCP", "UDP"]):
            row("%s round trip p50, 1 ms pause" % name, pct(paused[k], 50), "ms", pct(paused[k + 2], 50),
                "goal <= 1.25x raw with the same pause")
    finally:
        unit.stop()
        board.close()


def bench_recall(args, n):
    board = Board({"port": 16, "scene": 10})
    with open(os.path.join(board.dir, "home/app/data/scene1"), "wb") as f:
        f.write(bytes(32))
    unit = Unit(args.build, board, args.pin)
    try:
        wait_tcp(5000, 10)
        unit.wait_output(b"t1 ", 10)
        a, b = tcp(5000), tcp(5000)
        alone, during = [], []
        for _ in range(n):
            alone.append(round_trip(b, b"16?.", 0))
            a.send(b"recall1.")
            time.sleep(0.01)  # the recall began
            during.append(round_trip(b, b"16?.", 0))
            read_until(a, b"OK.", 5)
        row("second client's query during a recall, p50", pct(during, 50), "ms", pct(alone, 50), "")
        row("second client's query during a recall, max", max(during), "ms", max(alone),
            "goal < 5 ms; baseline: the max with no recall")
    finally:
        unit.stop()
        board.close()


def probe(port, seconds):
    """Sends "1?." every millisecond from the first accept; the latency of each reply."""
    s = None
    end = time.monotonic() + 15
    while s is None and time.monotonic() < end:
        try:
            s = tcp(port)
        except OSError:
            time.sleep(0.0005)
    lat = []
    stop = time.monotonic() + seconds
    while time.monotonic() < stop:
        lat.append(round_trip(s, b"1?.", 0))
        left = 0.001 - lat[-1] / 1000.0
        if left > 0:
            time.sleep(left)
    s.close()
    return lat


def bench_startup(args, seconds):
    raw = probe(RAW_TCP, 2.0)
    for ports in (16, 160):
        board = Board({"port": ports})
        unit = Unit(args.build, board, args.pin)
        try:
            lat = probe(5000, seconds)
            row("reply while starting, N = %d, max over %.0f s" % (ports, seconds), max(lat), "ms", max(raw),
                "goal <= 20 ms; %d probes" % len(lat))
            row("reply while starting, N = %d, p99" % ports, pct(lat, 99), "ms", pct(raw, 99), "")
        finally:
            unit.stop()
            board.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--pin", type=int, default=1)
    args = ap.parse_args()
    if not in_namespace():
        os.execv(os.path.join(TOP, "tests", "nsrun"), [os.path.join(TOP, "tests", "nsrun"), sys.executable] + sys.argv)
    args.build = os.path.abspath(args.build)
    os.sched_setaffinity(0, {args.pin})
    m, s = os.openpty()
    raw = subprocess.Popen(["taskset", "-c", str(args.pin), os.path.join(args.build, "bin", "mxbench_baseline"),
                            str(RAW_TCP), str(RAW_UDP), os.ttyname(s)])
    try:
        wait_tcp(RAW_TCP, 5)
        n = 300 if args.quick else 3000
        bench_push(args, n // 3)
        bench_idle_and_pause(args, n)
        bench_recall(args, 5 if args.quick else 20)
        bench_startup(args, 10.0 if args.quick else 12.0)
    finally:
        raw.terminate()
        raw.wait()
    print_table()


if __name__ == "__main__":
    main()
