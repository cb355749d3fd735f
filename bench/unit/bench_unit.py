#!/usr/bin/env python3
"""Benchmarks of the whole unit, each beside its baseline in the same run:

  frame    route command (TCP, UDP, control port) to the first byte of its route frame
  serial   byte-in to reply-out on a control port, beside a blocking-read and a
           sleep-10-ms pseudo-terminal echo
  idle     CPU of the whole process over an idle period, per thread, touch mode and
           front-panel mode, beside a bare 10 ms sleep loop
  startup  exec to TCP 5000 accepting, to the first route frame, to the main window
  memory   steady RSS after a bounded burst of traffic, both modes; binary size

Runs inside its own IPC and network namespace (re-executes itself under tests/nsrun).
  bench_unit.py --build build [--quick] [--only frame,idle] [--pin CPU]
"""
import argparse
import os
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CLK = 1e9  # schedstat counts nanoseconds


def in_namespace():
    return os.environ.get("MX_IN_TEST_NS") == "1"


class Board:
    """A board root with pseudo-terminals for the five serial ports."""

    NAMES = ["ttymxc0", "ttymxc1", "ttymxc2", "ttymxc3", "ttymxc4"]
    MATRIX, CONTROL0, CONTROL1 = 2, 3, 4

    def __init__(self, setup=None):
        self.dir = tempfile.mkdtemp(prefix="mxbench-")
        for d in ["dev", "etc", "home/app/config", "home/app/data", "home/www",
                  "sys/class/backlight/backlight.8", "sys/devices/virtual/thermal/thermal_zone0"]:
            os.makedirs(os.path.join(self.dir, d), exist_ok=True)
        self.masters, self.slaves = [], []
        for name in self.NAMES:
            m, s = os.openpty()
            tty.setraw(m)
            tty.setraw(s)
            os.set_blocking(m, False)
            os.symlink(os.ttyname(s), os.path.join(self.dir, "dev", name))
            self.masters.append(m)
            self.slaves.append(s)
        for f in ["dev/gpiodev", "dev/spidev2.0", "sys/class/backlight/backlight.8/brightness"]:
            open(os.path.join(self.dir, f), "w").close()
        with open(os.path.join(self.dir, "sys/devices/virtual/thermal/thermal_zone0/temp"), "w") as f:
            f.write("45000\n")
        with open(os.path.join(self.dir, "home/app/config/setup.ini"), "w") as f:
            f.write("[system]\n")
            for k, v in (setup or {}).items():
                f.write("%s=%s\n" % (k, v))

    def drain(self, i, seconds=0.0):
        end = time.monotonic() + seconds
        got = b""
        while True:
            left = end - time.monotonic()
            r, _, _ = select.select([self.masters[i]], [], [], max(0.0, left))
            if r:
                try:
                    got += os.read(self.masters[i], 65536)
                except OSError:
                    pass
            elif left <= 0:
                return got

    def close(self):
        for fd in self.masters + self.slaves:
            os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)


class Unit:
    def __init__(self, build, board, pin=None):
        env = dict(os.environ, MX_ROOT=board.dir, QT_QPA_PLATFORM="offscreen")
        cmd = [os.path.join(build, "bin", "mxswitch")]
        if pin is not None:
            cmd = ["taskset", "-c", str(pin)] + cmd
        self.t_exec = time.monotonic()
        self.proc = subprocess.Popen(cmd, env=env, cwd=os.path.join(build, "bin"),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.out = b""

    def read_output(self):
        try:
            chunk = self.proc.stdout.read()
            if chunk:
                self.out += chunk
        except (BlockingIOError, TypeError):
            pass
        return self.out

    def wait_output(self, text, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.read_output():
                return time.monotonic()
            time.sleep(0.002)
        return None

    def cpu_ticks(self):
        return proc_ticks(self.proc.pid)

    def threads(self):
        return thread_ticks(self.proc.pid)

    def rss_kb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def proc_ticks(pid):
    """CPU time of every thread of pid, in nanoseconds (schedstat is exact, unlike
    the 10 ms ticks of /proc/<pid>/stat)."""
    return sum(thread_ticks(pid).values())


def thread_ticks(pid):
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "comm")) as f:
                name = f.read().strip()
            ticks = proc_ticks_path(os.path.join(base, tid, "stat"))
        except OSError:
            continue
        out["%s/%s" % (name, tid)] = ticks
    return out


def proc_ticks_path(path):
    with open(path.replace("/stat", "/schedstat")) as f:
        return int(f.read().split()[0])


def pct(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))
    return values[k]


def wait_tcp(port, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.05):
                return time.monotonic()
        except OSError:
            time.sleep(0.001)
    return None


ROWS = []


def row(name, value, unit, baseline=None, note=""):
    ratio = ""
    if baseline:
        ratio = "%.2fx" % (value / baseline) if baseline else ""
    ROWS.append((name, "%.3f %s" % (value, unit), "" if baseline is None else "%.3f %s" % (baseline, unit), ratio, note))


def print_table():
    widths = [max(len(r[i]) for r in ROWS + [("figure", "value", "baseline", "ratio", "note")]) for i in range(5)]
    head = ("figure", "value", "baseline", "ratio", "note")
    for r in [head] + ROWS:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


# ---------------------------------------------------------------- frame latency
def bench_frame(args, pin, tag):
    board = Board({"port": 16})
    unit = Unit(args.build, board, pin)
    try:
        if not wait_tcp(5000, 10):
            print("frame: the unit does not accept on TCP 5000")
            return
        board.drain(Board.MATRIX, 1.0)
        tcp = socket.create_connection(("127.0.0.1", 5000))
        tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        results = {"tcp": [], "udp": [], "serial": []}
        count = args.count
        for i in range(count * 3):
            transport = ("tcp", "udp", "serial")[i % 3]
            cmd = b"%dx%d." % (1 + (i % 16), 1 + ((i // 3) % 16))
            time.sleep(0.57)  # beyond the hold-off: the unit is watching again
            board.drain(Board.MATRIX, 0)
            t0 = time.monotonic()
            if transport == "tcp":
                tcp.sendall(cmd)
            elif transport == "udp":
                udp.sendto(cmd, ("127.0.0.1", 4000))
            else:
                os.write(board.masters[Board.CONTROL0], cmd)
            first = None
            end = t0 + 2.0
            while time.monotonic() < end:
                r, _, _ = select.select([board.masters[Board.MATRIX]], [], [], end - time.monotonic())
                if r:
                    first = time.monotonic()
                    break
            if first is not None:
                results[transport].append((first - t0) * 1000)
            board.drain(Board.MATRIX, 0.01)
            board.drain(Board.CONTROL0, 0)
            try:
                tcp.recv(4096, socket.MSG_DONTWAIT)
            except BlockingIOError:
                pass
        hops = pty_hops_ms(500)
        for transport, values in results.items():
            if values:
                row("frame %s p50 %s" % (transport, tag), pct(values, 50), "ms", pct(hops, 50), "n=%d; baseline: one pty hop" % len(values))
                row("frame %s p99 %s" % (transport, tag), pct(values, 99), "ms", pct(hops, 99), "baseline: one pty hop")
    finally:
        unit.stop()
        board.close()


def pty_hops_ms(n):
    m, s = os.openpty()
    tty.setraw(m)
    tty.setraw(s)
    values = []
    for _ in range(n):
        t0 = time.monotonic()
        os.write(m, b"x")
        select.select([s], [], [], 1)
        os.read(s, 16)
        values.append((time.monotonic() - t0) * 1000)
        time.sleep(0.002)
    os.close(m)
    os.close(s)
    return values


# ---------------------------------------------------------------- serial reply
def serial_round_trips(master, n, command=b"1?."):
    values = []
    for _ in range(n):
        while select.select([master], [], [], 0)[0]:
            os.read(master, 4096)
        t0 = time.monotonic()
        os.write(master, command)
        got = b""
        end = t0 + 2.0
        while b"." not in got and time.monotonic() < end:
            r, _, _ = select.select([master], [], [], end - time.monotonic())
            if r:
                got += os.read(master, 4096)
        if b"." in got:
            values.append((time.monotonic() - t0) * 1000)
        time.sleep(0.003)
    return values


def echo_baseline(args, mode, n, pin):
    m, s = os.openpty()
    tty.setraw(m)
    tty.setraw(s)
    cmd = [os.path.join(args.build, "bin", "mx_bench_ptyecho"), mode, os.ttyname(s)]
    if pin is not None:
        cmd = ["taskset", "-c", str(pin)] + cmd
    p = subprocess.Popen(cmd)
    time.sleep(0.2)
    values = serial_round_trips(m, n)
    p.kill()
    p.wait()
    os.close(m)
    os.close(s)
    return values


def bench_serial(args, pin, tag):
    n = 100 if args.quick else 500
    board = Board({"port": 16})
    unit = Unit(args.build, board, pin)
    try:
        unit.wait_output(b"t0 ", 10)
        time.sleep(0.5)
        values = serial_round_trips(board.masters[Board.CONTROL0], n)
    finally:
        unit.stop()
        board.close()
    blocking = echo_baseline(args, "blocking", n, pin)
    sleeping = echo_baseline(args, "sleep10", n, pin)
    if values:
        row("serial reply p50 %s" % tag, pct(values, 50), "ms", pct(blocking, 50), "baseline: blocking read")
        row("serial reply p50 vs 10ms loop %s" % tag, pct(values, 50), "ms", pct(sleeping, 50), "baseline: sleep-10-ms loop")
        row("serial reply p99 %s" % tag, pct(values, 99), "ms", pct(blocking, 99), "baseline: blocking read")


# ---------------------------------------------------------------- idle cost
def bench_idle(args, mode, pin, tag):
    seconds = 15 if args.quick else 60
    setup = {"port": 16} if mode == "touch" else {"port": 16, "keypad": 1}
    board = Board(setup)
    unit = Unit(args.build, board, pin)
    base_cmd = [os.path.join(args.build, "bin", "mx_bench_sleeploop")]
    if pin is not None:
        base_cmd = ["taskset", "-c", str(pin)] + base_cmd
    base = subprocess.Popen(base_cmd)
    try:
        unit.wait_output(b"t0 ", 10)
        time.sleep(10 if mode == "touch" else 3)  # every page built, panel drawn
        u0, t0, b0, w0 = unit.cpu_ticks(), unit.threads(), proc_ticks(base.pid), time.monotonic()
        time.sleep(seconds)
        u1, t1, b1, w1 = unit.cpu_ticks(), unit.threads(), proc_ticks(base.pid), time.monotonic()
        wall = w1 - w0
        unit_pct = 100.0 * (u1 - u0) / CLK / wall
        base_pct = 100.0 * (b1 - b0) / CLK / wall
        row("idle cpu %s %s" % (mode, tag), unit_pct, "%", base_pct if base_pct > 0 else None,
            "%.0f s; baseline: 10 ms sleep loop (%.2f %%)" % (wall, base_pct))
        for name in sorted(t1):
            d = t1[name] - t0.get(name, 0)
            if d:
                row("  thread %s" % name.split("/")[0], 100.0 * d / CLK / wall, "%", None, mode)
    finally:
        base.kill()
        base.wait()
        unit.stop()
        board.close()


# ---------------------------------------------------------------- start-up
def bench_startup(args, pin, tag):
    tcp, frame, shown = [], [], []
    for _ in range(3 if args.quick else 7):
        board = Board({"port": 16})
        unit = Unit(args.build, board, pin)
        try:
            # The three events are watched together: none may wait for another.
            got_tcp = got_frame = got_shown = None
            end = unit.t_exec + 10
            while time.monotonic() < end and None in (got_tcp, got_frame, got_shown):
                now = time.monotonic()
                if got_tcp is None:
                    try:
                        with socket.create_connection(("127.0.0.1", 5000), timeout=0.01):
                            got_tcp = now
                    except OSError:
                        pass
                if got_frame is None and select.select([board.masters[Board.MATRIX]], [], [], 0)[0]:
                    got_frame = time.monotonic()
                if got_shown is None and b"t1 " in unit.read_output():
                    got_shown = time.monotonic()
                time.sleep(0.001)
            for t, into in ((got_tcp, tcp), (got_frame, frame), (got_shown, shown)):
                if t is not None:
                    into.append((t - unit.t_exec) * 1000)
        finally:
            unit.stop()
            board.close()
    if tcp:
        row("start to TCP 5000 accepting %s" % tag, statistics.median(tcp), "ms")
    if frame:
        row("start to first route frame %s" % tag, statistics.median(frame), "ms")
    if shown:
        row("start to main window shown %s" % tag, statistics.median(shown), "ms")


# ---------------------------------------------------------------- memory
def bench_memory(args, mode, pin, tag, ports=16):
    # The front panel serves at most 40 ports.
    ports = ports if mode == "touch" else min(ports, 40)
    setup = {"port": ports} if mode == "touch" else {"port": ports, "keypad": 1}
    board = Board(setup)
    unit = Unit(args.build, board, pin)
    try:
        wait_tcp(5000, 10)
        time.sleep(10 if mode == "touch" else 3)
        before = unit.rss_kb()
        burst = 2000 if args.quick else 20000
        tcp = socket.create_connection(("127.0.0.1", 5000))
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for i in range(burst):
            cmd = b"%dx%d." % (1 + i % ports, 1 + (i // ports) % ports)
            tcp.sendall(cmd)
            tcp.recv(64)
            if i % 4 == 0:
                udp.sendto(b"%d?" % (1 + i % ports), ("127.0.0.1", 4000 + i % 8))
                udp.settimeout(1)
                try:
                    udp.recv(4096)
                except socket.timeout:
                    pass
            if i % 10 == 0:
                os.write(board.masters[Board.CONTROL0], cmd)
                board.drain(Board.CONTROL0, 0)
            if i % 200 == 0:
                board.drain(Board.MATRIX, 0)
        tcp.close()
        time.sleep(2)
        after = unit.rss_kb()
        row("rss %s %d ports before burst %s" % (mode, ports, tag), before / 1024.0, "MB")
        row("rss %s %d ports after %d commands %s" % (mode, ports, burst, tag), after / 1024.0, "MB")
    finally:
        unit.stop()
        board.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--only", default="serial,idle,startup,memory,frame")
    ap.add_argument("--pin", type=int, default=1, help="CPU for the pinned runs")
    ap.add_argument("--count", type=int, default=500, help="route commands per transport")
    ap.add_argument("--unpinned", action="store_true", help="also run the unpinned set")
    ap.add_argument("--ports", default="16", help="port counts of the memory runs, comma-separated")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    if not in_namespace():
        os.execv(os.path.join(TOP, "tests", "nsrun"), [os.path.join(TOP, "tests", "nsrun"), sys.executable] + sys.argv)
    if args.quick:
        args.count = min(args.count, 30)
    only = set(args.only.split(","))
    runs = [(args.pin, "pinned")] + ([(None, "unpinned")] if args.unpinned or not args.quick else [])
    every_cpu = os.sched_getaffinity(0)

    def client_on(pin):
        # The client (this script) shares the unit's CPU in the pinned runs.
        os.sched_setaffinity(0, {pin} if pin is not None else every_cpu)

    for pin, tag in runs:
        client_on(pin)
        if "serial" in only:
            bench_serial(args, pin, tag)
        if "startup" in only:
            bench_startup(args, pin, tag)
    for pin, tag in runs[:1]:
        client_on(pin)
        if "idle" in only:
            bench_idle(args, "touch", pin, tag)
            bench_idle(args, "panel", pin, tag)
        if "memory" in only:
            for ports in [int(p) for p in args.ports.split(",")]:
                bench_memory(args, "touch", pin, tag, ports)
                bench_memory(args, "panel", pin, tag, ports)
        if "frame" in only:
            bench_frame(args, pin, tag)
    if "frame" in only and len(runs) > 1:
        # The unpinned frame run is for comparison only: a fifth of the commands.
        client_on(None)
        full = args.count
        args.count = max(30, full // 5)
        bench_frame(args, None, "unpinned")
        args.count = full
    binary = os.path.join(args.build, "bin", "mxswitch")
    row("binary size", os.path.getsize(binary) / 1024.0 / 1024.0, "MB", None, binary)
    print_table()


if __name__ == "__main__":
    main()
