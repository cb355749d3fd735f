#!/usr/bin/env python3
"""What the event log costs on the unit's command paths: the real unit with the log
on (log/size default) and off (log/size=0), several rounds in turns (on, off, off,
on, ...), a fresh unit each time, unit and this client pinned to one CPU:

  tcp     TCP 5000 round trip of a route command that changes an output ("NxM."
          to "OK.")
  push    a router client's route change on 9990 until the routing block reached
          a second router client
  frame   a route command on TCP 5000 until the first byte of its route frame at
          the matrix port (one every 0.6 s: the commit's hold-off is 550 ms)

Every command changes an output, so with the log on each one is recorded. Prints
p50 and p99 of each mode (samples of all rounds pooled), the per-round p50s, and the
cost (on / off - 1); exits 1 when a p50 costs more than --goal percent.

Runs inside its own IPC and network namespace (re-executes itself under tests/nsrun).
  cost.py --build build-bench [--rounds 4] [--trips 1000] [--pushes 500]
          [--frames 30] [--pin CPU|auto] [--goal 5]
"""
import argparse
import os
import select
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
from bench_unit import Board, Unit, in_namespace, pct, wait_tcp  # noqa: E402

PORTS = 16


def quietest_cpu(seconds=1.0):
    """The CPU (not 0) that was idle the most over a short look at /proc/stat."""
    def idle():
        out = {}
        with open("/proc/stat") as f:
            for line in f:
                if line.startswith("cpu") and line[3].isdigit():
                    p = line.split()
                    out[int(p[0][3:])] = int(p[4]) + int(p[5])
        return out
    a = idle()
    time.sleep(seconds)
    b = idle()
    allowed = os.sched_getaffinity(0)
    cpus = [c for c in b if c in allowed and c != 0] or list(allowed)
    return max(cpus, key=lambda c: b[c] - a.get(c, 0))


def tcp(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_until(s, end, buf=b"", timeout=5.0):
    deadline = time.monotonic() + timeout
    while end not in buf:
        r, _, _ = select.select([s], [], [], max(0.0, deadline - time.monotonic()))
        if not r:
            raise TimeoutError(buf)
        chunk = s.recv(65536)
        if not chunk:
            raise EOFError(buf)
        buf += chunk
    at = buf.index(end) + len(end)
    return buf[:at], buf[at:]


def reset(s):
    """Every output on input 1, so that each command after it changes one."""
    s.sendall(b"1x" + b"&".join(b"%d" % o for o in range(1, PORTS + 1)) + b".")
    read_until(s, b"OK.")


def tcp_trips(n):
    s = tcp(5000)
    reset(s)
    out = []
    for i in range(n):
        # Output 1 + i % 16 goes to input 2, then back to 1 on its next visit.
        cmd = b"%dx%d." % (2 - (i // PORTS) % 2, 1 + i % PORTS)
        t = time.perf_counter()
        s.sendall(cmd)
        read_until(s, b".")
        out.append((time.perf_counter() - t) * 1e6)
        time.sleep(0.0005)
    s.close()
    return out


def pushes(n):
    c = tcp(5000)
    reset(c)
    c.close()
    a, b = tcp(9990), tcp(9990)
    _, rest_a = read_until(a, b"END PRELUDE:\n\n")
    _, rest_b = read_until(b, b"END PRELUDE:\n\n")
    out = []
    for i in range(n):
        value = 1 - (i // PORTS) % 2
        block = b"VIDEO OUTPUT ROUTING:\n%d %d\n\n" % (i % PORTS, value)
        t = time.perf_counter()
        a.sendall(block)
        got, rest_b = read_until(b, b"\n\n", rest_b)
        out.append((time.perf_counter() - t) * 1e6)
        if got != block:
            raise SystemExit("push: %r, wanted %r" % (got, block))
        _, rest_a = read_until(a, b"ACK\n\n", rest_a)
        _, rest_a = read_until(a, b"\n\n", rest_a)
        time.sleep(0.0005)
    a.close()
    b.close()
    return out


def frames(board, n):
    s = tcp(5000)
    reset(s)
    matrix = board.masters[Board.MATRIX]
    out = []
    # The first is left out: it waits for the commit of the reset.
    for i in range(n + 1):
        time.sleep(0.6)  # past the hold-off of the last commit
        board.drain(Board.MATRIX, 0)
        cmd = b"%dx%d." % (2 - (i // PORTS) % 2, 1 + i % PORTS)
        t = time.perf_counter()
        s.sendall(cmd)
        r, _, _ = select.select([matrix], [], [], 2.0)
        if r and i > 0:
            out.append((time.perf_counter() - t) * 1e6)
        read_until(s, b".")
        board.drain(Board.MATRIX, 0.01)
    s.close()
    return out


def one_round(args, off):
    board = Board({"port": PORTS})
    if off:
        with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
            f.write("[log]\nsize=0\n")
    unit = Unit(args.build, board, args.pin)
    try:
        if wait_tcp(5000, 30) is None or unit.wait_output(b"touch pages built", 30) is None:
            raise SystemExit("the unit did not come up:\n" + unit.read_output().decode(errors="replace"))
        board.drain(Board.MATRIX, 0.5)
        got = {"tcp": tcp_trips(args.trips), "push": pushes(args.pushes), "frame": frames(board, args.frames)}
    finally:
        unit.stop()
        ring = [n for n in os.listdir(os.path.join(board.dir, "home/app/data")) if n.startswith("events")]
        board.close()
    if bool(ring) == off:
        raise SystemExit("log %s but ring files %s" % ("off" if off else "on", ring or "none"))
    return got


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    ap.add_argument("--rounds", type=int, default=4, help="rounds of each mode")
    ap.add_argument("--trips", type=int, default=1000)
    ap.add_argument("--pushes", type=int, default=500)
    ap.add_argument("--frames", type=int, default=30)
    ap.add_argument("--pin", default="auto", help="CPU for unit and client, 'auto' (the quietest) or 'none'")
    ap.add_argument("--goal", type=float, default=5.0, help="largest cost of a p50, in percent")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if not in_namespace():
        os.execv(os.path.join(TOP, "tests", "nsrun"), [os.path.join(TOP, "tests", "nsrun"), sys.executable] + sys.argv)
    args.pin = None if args.pin == "none" else quietest_cpu() if args.pin == "auto" else int(args.pin)
    if args.pin is not None:
        os.sched_setaffinity(0, {args.pin})
    print("pinned to CPU %s; %d rounds of each mode, %d trips, %d pushes, %d frames a round" %
          (args.pin, args.rounds, args.trips, args.pushes, args.frames))
    pooled = {m: {"tcp": [], "push": [], "frame": []} for m in ("on", "off")}
    rounds = {m: {"tcp": [], "push": [], "frame": []} for m in ("on", "off")}
    for r in range(args.rounds):
        for mode in (("on", "off") if r % 2 == 0 else ("off", "on")):
            got = one_round(args, mode == "off")
            for k, v in got.items():
                pooled[mode][k] += v
                rounds[mode][k].append(pct(v, 50))
            print("round %d log %-3s  tcp p50 %.1f us, push p50 %.1f us, frame p50 %.1f us" %
                  (r + 1, mode, pct(got["tcp"], 50), pct(got["push"], 50), pct(got["frame"], 50)), flush=True)
    failed = False
    print()
    print("%-6s %-4s %10s %10s %8s   %s" % ("figure", "", "log on", "log off", "cost", "p50 of each round, on | off"))
    for k, name in (("tcp", "tcp"), ("push", "push"), ("frame", "frame")):
        for p in (50, 99):
            on, off = pct(pooled["on"][k], p), pct(pooled["off"][k], p)
            cost = (on / off - 1) * 100
            spread = ""
            if p == 50:
                spread = " ".join("%.0f" % v for v in rounds["on"][k]) + " | " + \
                    " ".join("%.0f" % v for v in rounds["off"][k])
                failed = failed or cost > args.goal
            print("%-6s p%-3d %7.1f us %7.1f us %+7.1f %%   %s" % (name, p, on, off, cost, spread))
        on, off = [sum(pooled[m][k]) / max(1, len(pooled[m][k])) for m in ("on", "off")]
        print("%-6s mean %7.1f us %7.1f us %+7.1f %%" % (name, on, off, (on / off - 1) * 100))
    # The frame's times here fall in two groups (about 0.3 and 1 ms, in both modes):
    # a p50 moves with the share in each, which says more than the p50 alone.
    fast = {m: sum(1 for v in pooled[m]["frame"] if v < 600) for m in ("on", "off")}
    print("frames under 0.6 ms: log on %d of %d, off %d of %d" %
          (fast["on"], len(pooled["on"]["frame"]), fast["off"], len(pooled["off"]["frame"])))
    print("samples a mode: tcp %d, push %d, frame %d" %
          (len(pooled["on"]["tcp"]), len(pooled["on"]["push"]), len(pooled["on"]["frame"])))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
