#!/usr/bin/env python3
"""mxweb under connection floods and stuck pages, beside a real unit at 160 ports with
captions of 30 characters (a caption change's message is about 10 KB):

  baseline  5 healthy pages: GET /api/state, PUT /api/captions and the push of each
            change to every page (from the PUT sent to the page's message), p50/p99
  flood     the same with 1,000 idle and 200 slow-header connections held open (from
            120 other loopback addresses, each closed one opened again once a second,
            the slow ones sending a header byte every 200 ms): also a new page's first
            state
  stuck     the same with 10 pages that never read (1 KB receive buffer): also RSS
  pages     RSS with 50 and 200 pages open (from 4 addresses)
  idle      CPU and wake-ups with no page and with one page open

Every wait is capped at 5 s; a request or push that did not come counts as 5 s and
is counted as missed. Runs in its own IPC and network namespace (tests/nsrun).
  bench_flood.py --build build-rel [--mxweb OTHER/bin/mxweb] [--quick]
--mxweb measures another mxweb binary (an older build) beside the same unit.
"""
import argparse
import base64
import json
import os
import resource
import select
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
sys.path.insert(0, HERE)
import bench_unit as bu  # noqa: E402
import bench_server as bs  # noqa: E402

PORT = bs.PORT
CAP_S = 5.0
HEALTHY = 5


def connect(source, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.settimeout(CAP_S)
    s.connect(("127.0.0.1", PORT))
    return s


class Page(bs.Page):
    """bench_server's page, from a source address of choice."""

    def __init__(self, source="127.0.0.1", rcvbuf=None):  # noqa: D401  (no super: own socket)
        self.sock = connect(source, rcvbuf)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (PORT, key)).encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("closed")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("handshake refused")
        self.sock.setblocking(False)
        self.routes = None
        self.caption = None
        self.got_state = False

    def pump(self):
        for m in self.messages():
            self.got_state = self.got_state or m.get("type") == "state"
            caps = m.get("captions")
            if caps:
                self.caption = caps["inputs"][0]


def request(raw):
    """The seconds to the whole answer and its status (0: none within CAP_S)."""
    t = time.monotonic()
    try:
        with connect("127.0.0.1") as s:
            s.sendall(raw)
            data = b""
            while b"\r\n\r\n" not in data or len(data) < data.index(b"\r\n\r\n") + 4 + clen(data):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        status = int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/1.1") else 0
    except (OSError, ValueError, IndexError):
        return CAP_S, 0
    return min(time.monotonic() - t, CAP_S), status


def clen(data):
    head = data.split(b"\r\n\r\n", 1)[0].lower()
    for line in head.split(b"\r\n"):
        if line.startswith(b"content-length:"):
            return int(line.split(b":")[1])
    return 0


STATE = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n"


def caption_put(text):
    body = json.dumps({"kind": "input", "number": 1, "text": text}).encode()
    return (b"PUT /api/captions HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\nX-Mx-Request: 1\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)) + body


class Flood:
    """Idle and slow-header connections held open; closed ones opened again each second."""

    def __init__(self, idle, slow):
        self.want = [("127.0.%d.%d" % (1 + i // 200, 2 + i % 100), False) for i in range(idle)]
        self.want += [("127.0.%d.%d" % (10, 2 + i % 20), True) for i in range(slow)]
        self.socks = [None] * len(self.want)
        self.sent = [0] * len(self.want)
        self.stop = False
        self.header = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Padding: " + b"x" * 4000
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def open(self, k):
        try:
            s = connect(self.want[k][0])
            s.setblocking(False)
            self.socks[k], self.sent[k] = s, 0
        except OSError:
            self.socks[k] = None

    def run(self):
        last_reopen = 0.0
        while not self.stop:
            now = time.monotonic()
            if now - last_reopen >= 1.0:
                last_reopen = now
                for k in range(len(self.want)):
                    if self.socks[k] is None:
                        self.open(k)
            for k, (_, slow) in enumerate(self.want):
                s = self.socks[k]
                if s is None:
                    continue
                try:
                    if slow and self.sent[k] < len(self.header):
                        s.send(self.header[self.sent[k]:self.sent[k] + 1])
                        self.sent[k] += 1
                    # A closed one reads as end of stream.
                    if s.recv(65536) == b"":
                        raise OSError
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    self.socks[k] = None
            time.sleep(0.2)

    def close(self):
        self.stop = True
        self.thread.join()
        for s in self.socks:
            if s:
                s.close()


def open_pages(n, sources=("127.0.0.1",), rcvbuf=None):
    pages = []
    for i in range(n):
        try:
            pages.append(Page(sources[i % len(sources)], rcvbuf))
        except (OSError, RuntimeError):
            pass
    return pages


def wait_pages(pages, holds, cap=CAP_S):
    """Per page the seconds until holds(page) (CAP_S when it did not)."""
    t0 = time.monotonic()
    out = {}
    while len(out) < len(pages) and time.monotonic() - t0 < cap:
        waiting = [p for p in pages if id(p) not in out]
        select.select([p.sock for p in waiting], [], [], 0.02)
        for p in waiting:
            try:
                p.pump()
            except OSError:
                pass
            if holds(p):
                out[id(p)] = time.monotonic() - t0
    return [out.get(id(p), cap) for p in pages]


def measure(tag, healthy, rounds, counter):
    """State requests and caption changes with their pushes; rows under tag."""
    states, puts, pushes = [], [], []
    missed = 0
    dead = 0  # rounds in a row where nothing came: the rest would be the same
    for _ in range(rounds):
        if dead >= 3:
            bu.row(tag + ": rounds given up (nothing came in 3 in a row)", float(rounds - len(states)), "")
            break
        before = missed
        s, status = request(STATE)
        states.append(s * 1000)
        missed += status != 200
        counter[0] += 1
        text = "Change %d" % counter[0]
        t0 = time.monotonic()
        s, status = request(caption_put(text))
        puts.append(s * 1000)
        missed += status != 200
        t1 = time.monotonic()
        left = max(0.0, CAP_S - (t1 - t0))
        waits = wait_pages(healthy, lambda p: p.caption == text, left)
        pushes += [(t1 - t0 + w) * 1000 if w < left else CAP_S * 1000 for w in waits]
        missed += sum(1 for w in waits if w >= left)
        dead = dead + 1 if missed - before == 2 + len(healthy) else 0
    bu.row(tag + ": GET /api/state p50", bu.pct(states, 50), "ms")
    bu.row(tag + ": GET /api/state p99", bu.pct(states, 99), "ms", 50.0, "goal 50 ms")
    bu.row(tag + ": PUT /api/captions p99", bu.pct(puts, 99), "ms", 50.0, "goal 50 ms")
    bu.row(tag + ": push to healthy pages p50", bu.pct(pushes, 50), "ms")
    bu.row(tag + ": push to healthy pages p99", bu.pct(pushes, 99), "ms", 50.0, "goal 50 ms")
    bu.row(tag + ": missed (requests, pushes)", float(missed), "", 0.0, "none may be missed")
    return bu.pct(pushes, 99)


def write_captions(board):
    with open(os.path.join(board.dir, "home/app/config/caption.ini"), "w") as f:
        f.write("[caption]\n")
        for k in range(1, 161):
            f.write("input%d=%s\n" % (k, ("Input %d" % k).ljust(30, ".")))
            f.write("output%d=%s\n" % (k, ("Output %d" % k).ljust(30, ".")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--mxweb", help="another mxweb binary")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--pages-only", action="store_true", help="only the pages and idle figures, in a fresh mxweb")
    args = ap.parse_args()
    if not bu.in_namespace():
        nsrun = os.path.join(TOP, "tests", "nsrun")
        os.execv(nsrun, [nsrun, sys.executable] + sys.argv)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    args.build = os.path.abspath(args.build)
    board = bu.Board({"port": 160})
    with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
        f.write("[web]\nport=%d\n" % PORT)
    write_captions(board)
    unit = bu.Unit(args.build, board)
    web = bs.Web(args.build, board)
    if args.mxweb:
        web.stop()
        web.proc = bs.subprocess.Popen([os.path.abspath(args.mxweb)], env=dict(os.environ, MX_ROOT=board.dir),
                                       stdout=bs.subprocess.DEVNULL, stderr=bs.subprocess.STDOUT)
    rounds = 20 if args.quick else 100
    counter = [0]
    try:
        if not bs.wait_running(30):
            print("mxweb did not see the unit running")
            return 1
        bu.row("RSS idle, no page", web.rss_mb(), "MB")
        if not args.pages_only:
            floods_and_stuck_pages(web, rounds, counter)
        pages_and_idle(web, args.quick)
    finally:
        try:
            web.stop()
        except bs.subprocess.TimeoutExpired:
            web.proc.kill()  # an older mxweb may hang on its stop
        unit.stop()
        board.close()
        bu.print_table()
    return 0


def floods_and_stuck_pages(web, rounds, counter):
    """Baseline, flood and stuck pages, each with the same healthy pages."""
    healthy = open_pages(HEALTHY)
    wait_pages(healthy, lambda p: p.got_state)
    base = measure("baseline", healthy, rounds, counter)

    flood = Flood(1000, 200)
    time.sleep(3)
    t0 = time.monotonic()
    try:
        fresh = Page()
        first = time.monotonic() - t0 if wait_pages([fresh], lambda p: p.got_state)[0] < CAP_S else CAP_S
        fresh.sock.close()
    except (OSError, RuntimeError):
        first = CAP_S
    bu.row("flood: new page's first state", min(first, CAP_S) * 1000, "ms", 1000.0, "goal 1 s")
    measure("flood", healthy, rounds, counter)
    flood.close()

    stuck = open_pages(10, ("127.0.3.1",), rcvbuf=1024)
    bu.row("stuck: pages that never read", float(len(stuck)), "", 10.0)
    pushed = measure("stuck", healthy, rounds * 2, counter)
    bu.row("stuck: healthy push p99 / baseline", pushed / base if base else 0.0, "x", 1.2, "goal 1.2x")
    bu.row("stuck: RSS", web.rss_mb(), "MB", 20.0, "goal 20 MB")
    for p in stuck:
        p.sock.close()
    for p in healthy:
        p.sock.close()
    time.sleep(1)


def pages_and_idle(web, quick):
    """RSS with 50 and 200 pages, then CPU with none and with one."""
    for n in (50, 200):
        pages = open_pages(n, ("127.0.4.1", "127.0.4.2", "127.0.4.3", "127.0.4.4"))
        wait_pages(pages, lambda p: p.got_state)
        bu.row("%d pages: opened" % n, float(len(pages)), "", float(n))
        bu.row("%d pages: RSS" % n, web.rss_mb(), "MB", 15.0 if n == 50 else 20.0,
               "goal %d MB" % (15 if n == 50 else 20))
        for p in pages:
            p.sock.close()
        time.sleep(1)

    idle_s = 5 if quick else 20
    time.sleep(2)
    cpu, woke = bs.idle_figures(web.proc.pid, idle_s)
    bu.row("idle CPU, no page (%d s)" % idle_s, cpu, "% core", 0.2, "goal 0.2 %")
    bu.row("idle, no page: wake-ups (all threads)", woke, "/s")
    one = open_pages(1)
    wait_pages(one, lambda p: p.got_state)
    cpu, woke = bs.idle_figures(web.proc.pid, idle_s)
    bu.row("idle CPU, one page (%d s)" % idle_s, cpu, "% core", 0.1, "goal 0.1 %")
    bu.row("idle, one page: wake-ups (all threads)", woke, "/s")


if __name__ == "__main__":
    sys.exit(main())
