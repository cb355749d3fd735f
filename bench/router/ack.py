#!/usr/bin/python3
# The 9990 ACK round trip beside a raw server: a routing block sent, until its ACK and
# the echoed block are read, against the unit (under mxsim) and against
# mxbench_baseline's block port (one epoll loop answering "ACK" and the block in one
# write), in turns. With --pin the unit, the raw server and this client share one CPU;
# with --across the client runs on the next CPU. Also the wake-ups of each of the
# unit's threads per block (voluntary context switches, less the idle rate) and the
# unit's CPU time per block.
#   bench/router/ack.py --build build-bench [--pin 9] [--across] [--ports 16] [--count 2000] [--rounds 5]
import argparse, os, socket, statistics, subprocess, sys, tempfile, time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RAW_PORT = 19990


def threads(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                vol = next(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
        except (OSError, StopIteration):
            continue
        out[f"{name}/{tid}"] = vol
    return out


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def connect(port, timeout=10):
    end = time.monotonic() + timeout
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def read_until(s, buf, marker):
    while marker not in buf:
        chunk = s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed")
        buf += chunk
    at = buf.index(marker) + len(marker)
    return buf[at:]


def routing(prelude, ports):
    """The map of a prelude's routing block."""
    body = prelude.split(b"VIDEO OUTPUT ROUTING:\n", 1)[1].split(b"\n\n", 1)[0]
    routes = [0] * ports
    for line in body.split(b"\n"):
        o, i = line.split()
        routes[int(o)] = int(i)
    return routes


def batch(s, buf, n, routes, k0):
    """n blocks, each changing one output (so that each is echoed); returns round
    trips in ms and the rest read."""
    rtt = []
    ports = len(routes)
    for k in range(k0, k0 + n):
        o = k % ports
        routes[o] = (routes[o] + 1) % ports
        block = b"VIDEO OUTPUT ROUTING:\n%d %d\n\n" % (o, routes[o])
        t = time.perf_counter()
        s.sendall(block)
        buf = read_until(s, buf, b"ACK\n\n")
        buf = read_until(s, buf, b"\n\n")
        rtt.append(1000.0 * (time.perf_counter() - t))
    return rtt, buf


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--pin", type=int, default=9)
    ap.add_argument("--across", action="store_true", help="the client on the next CPU")
    ap.add_argument("--ports", type=int, default=16)
    ap.add_argument("--count", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--no-web", action="store_true", help="mxsim without the web interface")
    args = ap.parse_args()
    if os.environ.get("MX_IN_TEST_NS") != "1":
        nsrun = os.path.join(TOP, "tests", "nsrun")
        os.execv(nsrun, [nsrun, sys.executable] + sys.argv)
    build = os.path.abspath(args.build)
    root = tempfile.mkdtemp(prefix="mxack-")
    log = open(os.path.join(root, "sim.log"), "w+")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    pin = ["taskset", "-c", str(args.pin)]
    sim = subprocess.Popen(pin + [os.path.join(build, "bin", "mxsim"), "--root", root, "--ports", str(args.ports)]
                           + (["--no-web"] if args.no_web else []),
                           stdout=log, stderr=subprocess.STDOUT, env=env)
    raw = subprocess.Popen(pin + [os.path.join(build, "bin", "mxbench_baseline"), "15000", "14000", "/dev/null",
                                  str(RAW_PORT)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        unit = None
        for _ in range(200):
            out = subprocess.run(["pgrep", "-P", str(sim.pid), "-x", "mxswitch"], capture_output=True, text=True).stdout
            log.seek(0)
            if out.strip() and "t0 " in log.read():
                unit = int(out.split()[0])
                break
            time.sleep(0.05)
        if not unit:
            raise SystemExit("the unit did not start")
        os.sched_setaffinity(0, {args.pin + 1 if args.across else args.pin})
        u, r = connect(9990), connect(RAW_PORT)
        prelude = b""
        while b"END PRELUDE:\n\n" not in prelude:
            prelude += u.recv(65536)
        ubuf = prelude.split(b"END PRELUDE:\n\n", 1)[1]
        umap, rmap = routing(prelude, args.ports), [0] * args.ports
        rbuf = b""
        time.sleep(1)
        # The idle rate of each thread, to take off the counts of the batches.
        t0, w0 = threads(unit), time.monotonic()
        time.sleep(2)
        t1, w1 = threads(unit), time.monotonic()
        idle = {k: (t1[k] - t0[k]) / (w1 - w0) for k in t1 if k in t0}
        _, ubuf = batch(u, ubuf, 200, umap, 0)  # warm both
        _, rbuf = batch(r, rbuf, 200, rmap, 0)
        urtt, rrtt, wakes, seconds, ticks = [], [], {}, 0.0, 0
        k = 1000
        for _ in range(args.rounds):
            a, c0, s0 = threads(unit), cpu_ticks(unit), time.monotonic()
            x, ubuf = batch(u, ubuf, args.count, umap, k)
            b, c1, s1 = threads(unit), cpu_ticks(unit), time.monotonic()
            urtt += x
            seconds += s1 - s0
            ticks += c1 - c0
            for name in b:
                if name in a:
                    wakes[name] = wakes.get(name, 0) + b[name] - a[name]
            y, rbuf = batch(r, rbuf, args.count, rmap, k)
            rrtt += y
            k += args.count
        n = len(urtt)
        up, rp = statistics.median(urtt), statistics.median(rrtt)
        where = f"client on CPU {args.pin + 1}, unit and raw server on CPU {args.pin}" if args.across else \
            f"client, unit and raw server on CPU {args.pin}"
        print(f"9990 ACK round trip, {args.ports} ports, {n} blocks in {args.rounds} rounds ({where}):")
        print(f"  unit p50 {up * 1000:.1f} us  p99 {sorted(urtt)[int(0.99 * n)] * 1000:.1f} us")
        print(f"  raw  p50 {rp * 1000:.1f} us  p99 {sorted(rrtt)[int(0.99 * n)] * 1000:.1f} us")
        print(f"  ratio p50 {up / rp:.2f}x")
        print(f"  unit CPU per block {1e6 * ticks / os.sysconf('SC_CLK_TCK') / n:.1f} us")
        print("  wake-ups per block (voluntary switches less the idle rate):")
        for name in sorted(wakes):
            per = (wakes[name] - idle.get(name, 0) * seconds) / n
            if abs(per) >= 0.005:
                print(f"    {name.split('/')[0]:<16} {per:.2f}")
    finally:
        for p in (raw, sim):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        subprocess.run(["rm", "-rf", root])


main()
