#!/usr/bin/env python3
"""Where mxweb's memory and idle CPU go, beside a real unit at 160 ports (the figures of
README.md's "Memory with 50 pages" section):

  heap     mxweb under heaptrack with N pages open (default 50): the peak consumers, and
           the RSS of each mapping (from /proc/PID/smaps) idle and with the pages (of the
           process under heaptrack, whose own libraries are among them: bench_flood.py's
           rows are the RSS without it)
  threads  one page open and idle: CPU and wake-ups a second of each of mxweb's threads

Runs in its own IPC and network namespace (tests/nsrun).
  profile_web.py --build build-rel heap [--pages N] [--mxweb OTHER/bin/mxweb]
  profile_web.py --build build-rel threads [--seconds S]
"""
import argparse
import collections
import os
import resource
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
sys.path.insert(0, HERE)
import bench_unit as bu  # noqa: E402
import bench_server as bs  # noqa: E402
import bench_flood as bf  # noqa: E402


def mappings(pid):
    """RSS in KB by mapped file ("[anon]" for anonymous mappings)."""
    rss = collections.Counter()
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and not head[0].endswith(":"):
                name = head[5] if len(head) > 5 else "[anon]"
            elif head[0] == "Rss:":
                rss[name] += int(head[1])
    return rss


def child_mxweb(pid):
    """The mxweb process under a wrapper (heaptrack runs it as its child)."""
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % p)).startswith("mxweb"):
                return p
        except OSError:
            pass
        out = subprocess.run(["pgrep", "-P", str(p)], capture_output=True, text=True).stdout.split()
        todo += [int(x) for x in out]
    return None


def thread_figures(pid):
    out = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ns = int(f.read().split()[0])
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                woke = int(f.read().split("voluntary_ctxt_switches:")[1].split()[0])
            out[tid] = (ns, woke)
        except (OSError, IndexError):
            pass
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--mxweb", help="another mxweb binary")
    ap.add_argument("mode", choices=("heap", "threads"))
    ap.add_argument("--pages", type=int, default=50)
    ap.add_argument("--seconds", type=float, default=20.0)
    args = ap.parse_args()
    if not bu.in_namespace():
        nsrun = os.path.join(TOP, "tests", "nsrun")
        os.execv(nsrun, [nsrun, sys.executable] + sys.argv)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    build = os.path.abspath(args.build)
    binary = os.path.abspath(args.mxweb) if args.mxweb else os.path.join(build, "bin", "mxweb")
    board = bu.Board({"port": 160})
    with open(os.path.join(board.dir, "home/app/config/setup.ini"), "a") as f:
        f.write("[web]\nport=%d\n" % bs.PORT)
    bf.write_captions(board)
    unit = bu.Unit(build, board)
    out = os.path.join(board.dir, "heaptrack")
    cmd = (["heaptrack", "-o", out] if args.mode == "heap" else []) + [binary]
    proc = subprocess.Popen(cmd, env=dict(os.environ, MX_ROOT=board.dir),
                            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        if not bs.wait_running(60):
            print("mxweb did not see the unit running")
            return 1
        pid = child_mxweb(proc.pid)
        if args.mode == "heap":
            idle = mappings(pid)
            pages = bf.open_pages(args.pages, ("127.0.4.1", "127.0.4.2", "127.0.4.3", "127.0.4.4"))
            bf.wait_pages(pages, lambda p: p.got_state)
            time.sleep(1)
            busy = mappings(pid)
            print("%d pages open; RSS by mapping in KB, idle and with them:" % len(pages))
            for name, kb in busy.most_common(20):
                print("  %7d %7d  %s" % (idle[name], kb, name))
            print("  %7d %7d  in all" % (sum(idle.values()), sum(busy.values())))
            os.kill(pid, signal.SIGTERM)
            proc.wait(60)
            for p in pages:
                p.sock.close()
            report = subprocess.run(["heaptrack_print", "-f", out + ".zst", "--print-peaks", "1",
                                     "--print-allocators", "0", "--print-temporary", "0", "--print-leaks", "0",
                                     "--peak-limit", "15", "-s", "0"], capture_output=True, text=True).stdout
            print("\n".join(line for line in report.splitlines() if "peak memory consumed" in line or
                            (line and not line.startswith(" ") and "reading file" not in line)))
        else:
            pages = bf.open_pages(1)
            bf.wait_pages(pages, lambda p: p.got_state)
            time.sleep(3)  # past the watch's quick looks after a page joins
            a, t0 = thread_figures(pid), time.monotonic()
            time.sleep(args.seconds)
            b, dt = thread_figures(pid), time.monotonic() - t0
            total = 0.0
            for tid in sorted(b, key=int):
                ns, woke = b[tid][0] - a.get(tid, (0, 0))[0], b[tid][1] - a.get(tid, (0, 0))[1]
                total += ns
                if ns or woke:
                    print("  thread %-8s CPU %.4f %% of a core  wake-ups %.2f a second"
                          % (tid, 100 * ns / 1e9 / dt, woke / dt))
            print("  in all   CPU %.4f %% of a core" % (100 * total / 1e9 / dt))
    finally:
        if proc.poll() is None:
            pid = child_mxweb(proc.pid)
            os.kill(pid or proc.pid, signal.SIGTERM)
            proc.wait(60)
        unit.stop()
        board.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
