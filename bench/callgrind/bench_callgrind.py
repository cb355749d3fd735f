#!/usr/bin/env python3
"""Instruction counts (callgrind) of the hot paths that do not depend on the clock,
per run of the path, compared with baseline.txt beside this script:

  tcp     one TCP command in the server: notifier, read, split, interpret, reply
  commit  one commit of a changed 160-port map: compare, route frame twice, scene 0
  lcd     one whole picture to the LCD
  paint   one paint of the routing diagram at 160 ports

  bench_callgrind.py --build build-bench [--quick] [--update] [--only tcp,paint]

Exits 1 when a count is more than --tolerance percent (default 3) above its
baseline; --update writes the counts measured as the new baseline. The counts are
those of this machine's compiler and Qt: refresh the baseline after changing either.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
BASELINE = os.path.join(HERE, "baseline.txt")
# Runs per path (quick, full): enough that the count per run is stable.
PATHS = {"tcp": (100, 400), "commit": (5, 20), "lcd": (20, 50), "paint": (5, 20)}


def measure(build, path, runs):
    out = tempfile.NamedTemporaryFile(prefix="mxcg-", suffix=".out", delete=False).name
    cmd = [os.path.join(TOP, "tests", "nsrun"), "valgrind", "--tool=callgrind", "--collect-atstart=no",
           "--callgrind-out-file=" + out, os.path.join(build, "bin", "mxcg_paths"), path, str(runs)]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        with open(out) as f:
            text = f.read()
    finally:
        os.unlink(out)
    m = re.search(r"^totals:\s+(\d+)", text, re.M) or re.search(r"^summary:\s+(\d+)", text, re.M)
    if p.returncode != 0 or not m:
        sys.exit("callgrind %s failed (exit %d):\n%s" % (path, p.returncode, p.stdout[-2000:]))
    return int(m.group(1)) / float(runs)


def load_baseline():
    base = {}
    if os.path.exists(BASELINE):
        for line in open(BASELINE):
            parts = line.split("#")[0].split()
            if len(parts) == 2:
                base[parts[0]] = float(parts[1])
    return base


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build-bench"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--only", default=",".join(PATHS))
    ap.add_argument("--tolerance", type=float, default=3.0, help="percent")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    base = load_baseline()
    got = {}
    for path in args.only.split(","):
        got[path] = measure(build, path, PATHS[path][0 if args.quick else 1])

    worse = []
    print("%-26s  %-14s  %-14s  %-6s  %s" % ("figure", "value", "baseline", "ratio", "note"))
    for path, value in got.items():
        b = base.get(path)
        ratio = "%.3fx" % (value / b) if b else ""
        note = ""
        if b and value > b * (1 + args.tolerance / 100.0):
            note = "WORSE by %.1f %%" % (100.0 * (value / b - 1))
            worse.append(path)
        print("%-26s  %-14s  %-14s  %-6s  %s" % ("instructions %s" % path, "%.0f Ir" % value,
                                                 "%.0f Ir" % b if b else "", ratio, note))
    if args.update:
        base.update(got)
        with open(BASELINE, "w") as f:
            f.write("# Instructions per run of each hot path (bench/callgrind/bench_callgrind.py --update)\n")
            for path in PATHS:
                if path in base:
                    f.write("%s %.0f\n" % (path, base[path]))
        return 0
    if worse:
        print("instruction counts got worse: %s" % ", ".join(worse), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
