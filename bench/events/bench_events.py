#!/usr/bin/env python3
"""The event log of the real unit under a flood, and what recording costs.

  flood   1,000 route changes a second for 10 s from three ways at once (TCP 5000,
          UDP 4000, control port 1), every one changing an output: with log/size
          4M every change must be in the ring exactly once, in each way's order, the
          numbers without a gap; with the default size the ring must stay within it
          and keep a gapless tail. Flash writes are counted by inotify on the data
          folder: at most 8 at once, then one per 250 ms (and one more each time the
          ring turns to its other file).
  cost    the per-change cost of recording on the thread that made the change
          (mxbench_events), beside the TCP 5000 round trip of a route command.

Runs inside its own IPC and network namespace (re-executes itself under tests/nsrun).
  bench_events.py --build build [--seconds 10] [--rate 1000]
"""
import argparse
import ctypes
import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
from bench_unit import Board, Unit, in_namespace, pct, wait_tcp  # noqa: E402

IN_MODIFY = 0x2


class Writes:
    """Counts write(2) calls on the ring's files (one IN_MODIFY each, read at once
    so that the kernel does not merge two alike)."""

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK)
        libc.inotify_add_watch(self.fd, folder.encode(), IN_MODIFY)
        self.names = []
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if not r:
                continue
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                _, _, _, n = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + n].rstrip(b"\0").decode()
                if name.startswith("events"):
                    self.names.append(name)
                at += 16 + n

    def close(self):
        self.stop = True
        self.thread.join()
        os.close(self.fd)


def read_ring(folder):
    files = []
    for name in ("events0.log", "events1.log"):
        recs = []
        try:
            data = open(os.path.join(folder, name), "rb").read()
        except OSError:
            data = b""
        for line in data.split(b"\n"):
            if len(line) < 10 or line[-9:-8] != b" ":
                continue
            body = line[:-9]
            try:
                if int(line[-8:], 16) != zlib.crc32(body):
                    continue
            except ValueError:
                continue
            f = body.decode("utf-8", "replace").split(" ")
            if len(f) != 8:
                continue
            recs.append({"seq": int(f[0]), "kind": f[2], "way": f[3], "peer": f[4], "routes": f[6]})
        files.append(recs)
    last = [r[-1]["seq"] if r else 0 for r in files]
    newer = 1 if last[1] > last[0] else 0
    first_newer = files[newer][0]["seq"] if files[newer] else 1 << 64
    return [r for r in files[1 - newer] if r["seq"] < first_newer] + files[newer]


def commands(outputs, count):
    """Route commands that each change their output (all start on input 1)."""
    out = []
    for n in range(count):
        o = outputs[n % len(outputs)]
        visit = n // len(outputs)
        after = 2 if visit % 2 == 0 else 1
        out.append((o, 3 - after, after))
    return out


def sender(kind, board, cmds, rate, t0, done):
    if kind == "tcp":
        s = socket.create_connection(("127.0.0.1", 5000))
        s.setblocking(False)
        send, fd = (lambda b: s.sendall(b)), s.fileno()
    elif kind == "udp":
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setblocking(False)
        send, fd = (lambda b: s.sendto(b, ("127.0.0.1", 4000))), s.fileno()
    else:
        fd = board.masters[Board.CONTROL0]
        send = lambda b: os.write(fd, b)  # noqa: E731
    for n, (o, _, after) in enumerate(cmds):
        due = t0 + n / rate
        while True:
            left = due - time.monotonic()
            r, _, _ = select.select([fd], [], [], max(0.0, left))
            if r:
                try:
                    os.read(fd, 65536) if kind == "serial" else s.recv(65536)
                except (BlockingIOError, OSError):
                    pass
            if left <= 0:
                break
        send(b"%dx%d." % (after, o))
    done[kind] = time.monotonic()


def flood(args, size):
    board = Board({"port": 16})
    with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
        f.write("[log]\nsize=%s\n" % size)
    unit = Unit(args.build, board)
    data = os.path.join(board.dir, "home/app/data")
    try:
        if wait_tcp(5000, 30) is None:
            sys.exit("unit did not listen")
        # Its start record first, so that it does not count among the flood's writes.
        end = time.monotonic() + 10
        while not read_ring(data) and time.monotonic() < end:
            time.sleep(0.01)
        base = read_ring(data)[-1]["seq"]
        ways = {"tcp": (list(range(1, 7)), 0.5), "udp": (list(range(7, 12)), 0.3),
                "serial": (list(range(12, 17)), 0.2)}
        sent = {k: commands(o, int(args.rate * share * args.seconds)) for k, (o, share) in ways.items()}
        writes = Writes(data)
        t0 = time.monotonic() + 0.1
        done = {}
        threads = [threading.Thread(target=sender, args=(k, board, sent[k], args.rate * ways[k][1], t0, done))
                   for k in ways]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        flood_s = max(done.values()) - t0
        total = sum(len(v) for v in sent.values())
        # The last change of each way on flash, or nothing new for 2 s.
        end = time.monotonic() + 15
        ring, seen_at, last_len = [], time.monotonic(), -1
        while time.monotonic() < end:
            ring = [r for r in read_ring(data) if r["seq"] > base]
            if len(ring) != last_len:
                last_len, seen_at = len(ring), time.monotonic()
            if time.monotonic() - seen_at > 2 or len(ring) >= total:
                break
            time.sleep(0.05)
        writes_s = time.monotonic() - t0
        writes.close()
        ring_bytes = sum(os.path.getsize(os.path.join(data, n)) for n in ("events0.log", "events1.log")
                         if os.path.exists(os.path.join(data, n)))
    finally:
        unit.stop()
        board.close()
    # Checks.
    problems = []
    seqs = [r["seq"] for r in ring]
    if any(b != a + 1 for a, b in zip(seqs, seqs[1:])):
        problems.append("numbers with a gap")
    name = {"tcp": "tcp", "udp": "udp", "serial": "serial1"}
    for k, cmds in sent.items():
        got = [r["routes"] for r in ring if r["way"] == name[k] and r["kind"] == "route"]
        want = ["%d:%d>%d" % c for c in cmds]
        if size == "4M":
            if got != want:
                problems.append("%s: %d of %d recorded in order" % (k, len(got), len(want)))
        elif got != want[len(want) - len(got):]:
            problems.append("%s: the kept records are not the tail of what was sent" % k)
    turns = sum(1 for a, b in zip(writes.names, writes.names[1:]) if a != b)
    bound = 8 + int(writes_s * 1000 / 250) + 1 + turns
    return {"size": size, "sent": total, "flood_s": flood_s, "kept": len(ring), "ring_bytes": ring_bytes,
            "writes": len(writes.names), "writes_s": writes_s, "turns": turns, "bound": bound,
            "problems": problems}


def tcp_round_trips(args, n):
    board = Board({"port": 16})
    unit = Unit(args.build, board)
    try:
        if wait_tcp(5000, 30) is None:
            sys.exit("unit did not listen")
        s = socket.create_connection(("127.0.0.1", 5000))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        times = {"route": [], "query": []}
        for i in range(n):
            for what, cmd in (("route", b"%dx3." % (1 + i % 2)), ("query", b"3?.")):
                t = time.perf_counter()
                s.sendall(cmd)
                got = b""
                while b"." not in got:
                    got += s.recv(4096)
                times[what].append((time.perf_counter() - t) * 1e6)
        s.close()
        return times
    finally:
        unit.stop()
        board.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--rate", type=float, default=1000)
    ap.add_argument("--trips", type=int, default=2000)
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if not in_namespace():
        os.execv(os.path.join(TOP, "tests", "nsrun"), [os.path.join(TOP, "tests", "nsrun"), sys.executable] + sys.argv)
    failed = False
    for size in ("4M", "256K"):
        r = flood(args, size)
        ok = not r["problems"] and r["writes"] <= r["bound"] and (size != "256K" or r["ring_bytes"] <= 256 * 1024)
        failed = failed or not ok
        print("flood log/size=%-4s  %d changes in %.1f s, %d kept, ring %d bytes, %d flash writes in %.1f s "
              "(bound %d, %d turns)  %s %s" % (r["size"], r["sent"], r["flood_s"], r["kept"], r["ring_bytes"],
                                               r["writes"], r["writes_s"], r["bound"], r["turns"],
                                               "ok" if ok else "FAILED", "; ".join(r["problems"])))
    cost = subprocess.run([os.path.join(args.build, "bin", "mxbench_events")], capture_output=True, text=True,
                          check=True).stdout
    record = {line.split()[0]: [float(x) for x in line.split()[1:3]] for line in cost.splitlines()
              if line.startswith("record_ns")}
    trips = tcp_round_trips(args, args.trips)
    route50, query50 = pct(trips["route"], 50), pct(trips["query"], 50)
    print("tcp round trip p50 / p99: route %.1f / %.1f us, query %.1f / %.1f us" %
          (route50, pct(trips["route"], 99), query50, pct(trips["query"], 99)))
    for name, (p50, p99) in sorted(record.items()):
        share = p50 / 1000.0 / route50 * 100
        print("%s p50 / p99: %.0f / %.0f ns = %.2f %% of the route round trip p50 (goal 5 %%)" %
              (name, p50, p99, share))
        if name == "record_ns_1_thread" and share > 5:
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
