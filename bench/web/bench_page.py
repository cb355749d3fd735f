#!/usr/bin/python3
"""The operator page's goals in headless chromium against the real unit and mxweb:
  first render at 160 ports: from the start of the navigation to the painted grid holding the
    live routing (baseline: the same page at 16 ports, measured in the same run);
  push: a route written into the shared block until the page has applied it, p50 and p99.
--tls serves the page over HTTPS (web/tls=1, the unit's own certificate, which chromium is told
to trust by its key): the first render then includes the TLS handshakes (goal < 1500 ms).
Prints the table of bench/run. Runs itself inside tests/nsrun (own IPC and network namespace).

  bench/web/bench_page.py --build build-bench [--quick] [--tls]"""
import argparse
import os
import random
import statistics
import struct
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "web", "browser"))

ROUTE_MAP = 69545
ROWS = []


def row(name, value, unit, baseline=None, note=""):
    # "-" for no baseline: bench/run splits the columns on runs of blanks.
    ratio = "%.2fx" % (value / baseline) if baseline else "-"
    ROWS.append((name, "%.1f %s" % (value, unit), "-" if baseline is None else "%.1f %s" % (baseline, unit), ratio, note))


def print_table():
    head = ("figure", "value", "baseline", "ratio", "note")
    widths = [max(len(r[i]) for r in ROWS + [head]) for i in range(5)]
    for r in [head] + ROWS:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


def pct(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def first_render(browser, unit, loads):
    times = []
    for _ in range(loads):
        browser.driver.get("about:blank")
        browser.driver.get(unit.url)
        browser.wait(lambda d: d.execute_script("return performance.getEntriesByName('mx-grid-painted').length > 0"))
        times.append(browser.js("return [performance.getEntriesByName('mx-grid-painted')[0].startTime,"
                                " performance.getEntriesByName('mx-first-state')[0].startTime]"))
    return [t[0] for t in times], [t[1] for t in times]


def clock_offset(browser):
    """Page clock (performance.timeOrigin + now, ms) minus this process's time.time() in ms."""
    best = None
    for _ in range(10):
        t0 = time.time() * 1000
        page = browser.js("return performance.timeOrigin + performance.now()")
        t1 = time.time() * 1000
        if best is None or t1 - t0 < best[0]:
            best = (t1 - t0, page - (t0 + t1) / 2)
    return best[1]


def push_latency(browser, unit, samples):
    import sysv_ipc
    block = sysv_ipc.SharedMemory(1)
    browser.js("""window.mxApplied = [];
        document.addEventListener('mx-state', (e) => {
          if (e.detail.includes('routes')) {
            const cell = document.querySelectorAll('.xgrid .xrow:not(.xhead)')[0].querySelector('.c.on');
            window.mxApplied.push([performance.timeOrigin + performance.now(),
                                   Array.prototype.indexOf.call(cell.parentElement.children, cell) - 1]);
          }
        });""")
    offset = clock_offset(browser)
    latencies = []
    value = 1
    for _ in range(samples):
        value = 3 if value == 2 else 2
        time.sleep(random.uniform(0.03, 0.09))
        seen = browser.js("return window.mxApplied.length")
        written = time.time() * 1000
        block.write(struct.pack("<H", value - 1), ROUTE_MAP)
        def applied():
            got = browser.js("return window.mxApplied.slice(arguments[0])", seen)
            return next((t for t, i in got if i == value), None)
        at = browser.wait(lambda d: applied())
        latencies.append(at - offset - written)
    block.detach()
    return latencies


def run(args):
    from mxboard import Unit
    from mxbrowser import Browser
    bindir = os.path.join(os.path.abspath(args.build), "bin")
    if not os.path.exists(os.path.join(bindir, "mxweb")):
        print("page: no mxweb in %s" % bindir)
        return
    loads = 3 if args.quick else 8
    samples = 60 if args.quick else 300
    renders = {}
    states = {}
    for ports in (16, 160):
        unit = Unit(bindir, ports=ports, tls=args.tls).start()
        browser = Browser(1280, 800, trust_spki=unit.spki() if args.tls else None)
        try:
            renders[ports], states[ports] = first_render(browser, unit, loads)
            if ports == 160:
                pushes = push_latency(browser, unit, samples)
        finally:
            browser.close()
            unit.close()
    base = statistics.median(renders[16])
    over = "HTTPS " if args.tls else ""
    goal = "goal < 1500 ms" if args.tls else "goal < 1000 ms"
    row(over + "first render 160 ports median", statistics.median(renders[160]), "ms", base,
        "n=%d; baseline: 16 ports; %s" % (loads, goal))
    row(over + "first render 160 ports max", max(renders[160]), "ms", max(renders[16]), "baseline: 16 ports; " + goal)
    row("first state on the socket 160 ports median", statistics.median(states[160]), "ms", statistics.median(states[16]),
        "baseline: 16 ports; part of the first render")
    row("push block to page p50", pct(pushes, 50), "ms", None, "n=%d at 160 ports" % len(pushes))
    row("push block to page p99", pct(pushes, 99), "ms", None, "goal < 50 ms")
    row("push block to page max", max(pushes), "ms")
    print_table()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--tls", action="store_true", help="the page over HTTPS")
    args = ap.parse_args()
    if os.environ.get("MX_IN_TEST_NS") != "1" or sys.executable != "/usr/bin/python3":
        # Debian's python has selenium and sysv_ipc; the namespace keeps key 1 and the ports ours.
        os.execv(os.path.join(TOP, "tests", "nsrun"),
                 [os.path.join(TOP, "tests", "nsrun"), "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])
    run(args)


if __name__ == "__main__":
    main()
