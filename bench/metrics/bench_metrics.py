#!/usr/bin/env python3
"""Monitoring beside a real unit at 160 ports:

  metrics  GET /metrics from mxweb: p50 and p99 of the whole request, goal under 5 ms
  bridge   mxbridge on a mosquitto started here: idle CPU (goal under 0.1 % of a core)
           and RSS (goal under 8 MB), after it has published everything

Runs inside its own IPC and network namespace (re-executes itself under tests/nsrun).
  bench_metrics.py --build build [--quick]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
import bench_unit as bu  # noqa: E402  (the board root, the unit, CPU and the table)

WEB_PORT = 8080
BROKER_PORT = 18830


def get(path):
    """One request on its own connection; (status, body, milliseconds)."""
    t0 = time.monotonic()
    with socket.create_connection(("127.0.0.1", WEB_PORT), timeout=5) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    ms = (time.monotonic() - t0) * 1000.0
    head, _, body = data.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0
    return status, body, ms


def wait_for(check, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if check():
                return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def rss_mb(pid, field="VmRSS:"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024.0
    return 0.0


def cpu_pct(pid, seconds):
    t0, c0 = time.monotonic(), bu.proc_ticks(pid)
    time.sleep(seconds)
    return 100.0 * (bu.proc_ticks(pid) - c0) / bu.CLK / (time.monotonic() - t0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if not bu.in_namespace():
        nsrun = os.path.join(TOP, "tests", "nsrun")
        os.execv(nsrun, [nsrun, sys.executable] + sys.argv)
    args.build = os.path.abspath(args.build)
    broker_bin = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
    board = bu.Board({"port": 160})
    with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
        f.write("[web]\nport=%d\n[mqtt]\nbroker=127.0.0.1:%d\n" % (WEB_PORT, BROKER_PORT))
    env = dict(os.environ, MX_ROOT=board.dir)
    broker = subprocess.Popen([broker_bin, "-p", str(BROKER_PORT)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.STDOUT)
    unit = bu.Unit(args.build, board)
    web = subprocess.Popen([os.path.join(args.build, "bin", "mxweb")], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    bridge = subprocess.Popen([os.path.join(args.build, "bin", "mxbridge")], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    state = os.path.join(board.dir, "var/run/mxbridge.state")
    try:
        if bu.wait_tcp(WEB_PORT, 30) is None:
            print("mxweb does not listen on %d" % WEB_PORT)
            return 1
        if get("/metrics")[0] == 404:
            print("GET /metrics: 404, the web interface has no such route; only the bridge is measured")
        elif not wait_for(lambda: b"mxswitch_unit_up 1" in get("/metrics")[1], 30):
            print("GET /metrics did not see the unit running")
            return 1
        else:
            n = 200 if args.quick else 2000
            times = [get("/metrics")[2] for _ in range(n)]
            bu.row("GET /metrics at 160 ports, p50 (%d requests)" % n, bu.pct(times, 50), "ms", 5.0, "goal 5 ms")
            bu.row("GET /metrics at 160 ports, p99", bu.pct(times, 99), "ms", 5.0, "goal 5 ms")
            body = get("/metrics")[1]
            bu.row("GET /metrics body", len(body) / 1024.0, "KiB", None, "%d lines" % body.count(b"\n"))

        if not wait_for(lambda: "connected=1" in open(state).read(), 30):
            print("mxbridge did not connect to the broker")
            return 1
        time.sleep(3)  # the first publication of 160 outputs' topics and discovery is over
        idle_s = 5 if args.quick else 20
        bu.row("mxbridge idle CPU (%d s)" % idle_s, cpu_pct(bridge.pid, idle_s), "% core", 0.1, "goal 0.1 %")
        bu.row("mxbridge RSS idle", rss_mb(bridge.pid), "MB", 8.0, "goal 8 MB")
        bu.row("mxbridge RSS idle, anonymous only", rss_mb(bridge.pid, "RssAnon:"), "MB", None,
               "the rest: library pages (Qt, OpenSSL) shared with the unit and mxweb")
    finally:
        for p in (bridge, web):
            p.terminate()
            p.wait(10)
        unit.stop()
        broker.terminate()
        broker.wait(10)
        board.close()
    bu.print_table()
    return 0


if __name__ == "__main__":
    sys.exit(main())
