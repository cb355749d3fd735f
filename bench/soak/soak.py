#!/usr/bin/env python3
"""Soak: the real unit under mixed traffic for a long time (10 minutes by default),
with its resident memory and open descriptors sampled throughout. Traffic, all to
loopback inside its own IPC and network namespace (re-executes itself under
tests/nsrun), bounded in rate and in time:

  TCP 5000    clients that connect, send a run of route commands and queries,
              check every reply and disconnect; one that stays connected
  UDP         queries to each of ports 4000..4007
  serial      routes and queries on both control ports, EB90 frames
  router      label changes on TCP 9990 (caption saves)
  stores      scene saves and recalls, buzzer on and off (settings saves)

Prints one line per sample and a summary; fails (exit 1) on a wrong reply, a
unit that died, or growth of RSS or descriptors between the first and the last
third of the run beyond the stated slack.

  bench/soak/soak.py --build build [--minutes 10] [--sample 10]
"""
import argparse
import os
import random
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "unit"))
import bench_unit  # noqa: E402  Board and Unit: a board root with ptys, the real binary


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def tcp_session(rnd, errors):
    """One client: a run of commands sent at once, every reply checked in order."""
    cmds, expect = [], b""
    for _ in range(rnd.randint(5, 60)):
        k = rnd.randint(0, 3)
        if k == 0:
            cmds.append(b"%dx%d." % (rnd.randint(1, 8), rnd.randint(1, 8)))
            expect += b"OK."
        elif k == 1:
            cmds.append(b"16?.")
            expect += b"16x16."
        elif k == 2:
            cmds.append(b"0?.")
            expect += b"ERR."
        else:
            cmds.append(b"temp.")
            expect += b"ERR."
    with socket.create_connection(("127.0.0.1", 5000), timeout=10) as s:
        s.sendall(b"".join(cmds))
        got = b""
        while len(got) < len(expect):
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    if got != expect:
        errors.append("tcp: %r != %r" % (got[:80], expect[:80]))
    return len(cmds)


def udp_round(sockets, errors):
    for s in sockets:
        s.send(b"16?.")
    for s in sockets:
        try:
            if s.recv(256) != b"16x16.":
                errors.append("udp reply")
        except socket.timeout:
            errors.append("udp timeout")
    return len(sockets)


def serial_round(board, rnd, errors):
    """Routes (outputs 1..8), a query, a scene save or recall, a beeper change and an
    EB90 frame on one control port; replies checked."""
    port = rnd.choice([board.CONTROL0, board.CONTROL1])
    m = board.masters[port]
    board.drain(port, 0.0)
    cmd = b"%dx%d.16?." % (rnd.randint(1, 8), rnd.randint(1, 8))
    expect = b"OK.16x16."
    extra = rnd.randint(0, 9)
    if extra == 0:
        cmd += b"save%d." % rnd.randint(1, 3)
        expect += b"OK."
    elif extra == 1:
        cmd += rnd.choice([b"beepon.", b"beepoff."])
        expect += b"OK."
    elif extra == 2:
        cmd += b"\xeb\x90\x00\x07\x01\x02\x00\r"
        expect += b"\xeb\x90\x00\x07\x00\x00\x00ERR."
    os.write(m, cmd)
    got = b""
    end = time.monotonic() + 5
    while len(got) < len(expect) and time.monotonic() < end:
        got += board.drain(port, 0.05)
    if got != expect:
        errors.append("serial: %r != %r" % (got, expect))
    return cmd.count(b".") + cmd.count(b"\r")


def router_labels(rnd):
    try:
        with socket.create_connection(("127.0.0.1", 9990), timeout=5) as s:
            s.sendall(b"INPUT LABELS:\n%d Cam%d\n\n" % (rnd.randint(0, 7), rnd.randint(0, 999)))
            time.sleep(0.05)
    except OSError:
        pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--sample", type=float, default=10.0, help="seconds between samples")
    ap.add_argument("--rss-slack-kb", type=int, default=2048)
    ap.add_argument("--fd-slack", type=int, default=2)
    args = ap.parse_args()
    if not bench_unit.in_namespace():
        os.execv(os.path.join(TOP, "tests", "nsrun"), [os.path.join(TOP, "tests", "nsrun"), sys.executable] + sys.argv)

    board = bench_unit.Board({"port": 16, "scene": 10})
    unit = bench_unit.Unit(os.path.abspath(args.build), board)
    if bench_unit.wait_tcp(5000, 20) is None:
        print("soak: the unit did not come up")
        return 1
    time.sleep(9)  # every touch page built
    with socket.create_connection(("127.0.0.1", 5000)) as s:
        s.sendall(b"0all.16x16.")
        time.sleep(0.3)
    rnd = random.Random(20261218)
    udp = []
    for port in range(4000, 4008):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(5)
        u.connect(("127.0.0.1", port))
        udp.append(u)
    keeper = socket.create_connection(("127.0.0.1", 5000))  # stays connected all along

    errors, samples = [], []
    commands = sessions = 0
    start = time.monotonic()
    end = start + args.minutes * 60
    next_sample = start
    while time.monotonic() < end and not errors:
        if unit.proc.poll() is not None:
            errors.append("the unit ended with %s" % unit.proc.returncode)
            break
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - start, unit.rss_kb(), fd_count(unit.proc.pid)))
            print("t=%6.0fs  rss %7d KiB  fds %3d  commands %d" % (samples[-1] + (commands,)), flush=True)
            next_sample += args.sample
        commands += tcp_session(rnd, errors)
        sessions += 1
        commands += udp_round(udp, errors)
        commands += serial_round(board, rnd, errors)
        if sessions % 20 == 0:
            router_labels(rnd)
            keeper.sendall(b"16?.")
            keeper.recv(64)
        time.sleep(0.005)  # bounded rate: a few hundred commands a second
    samples.append((time.monotonic() - start, unit.rss_kb(), fd_count(unit.proc.pid)))
    keeper.close()
    unit.stop()
    board.close()

    third = max(1, len(samples) // 3)
    first = samples[:third]
    last = samples[-third:]
    rss_growth = max(s[1] for s in last) - max(s[1] for s in first)
    fd_growth = max(s[2] for s in last) - max(s[2] for s in first)
    print("soak: %.1f min, %d commands in %d TCP sessions, %d samples" % ((samples[-1][0]) / 60, commands, sessions, len(samples)))
    print("soak: RSS %d -> %d KiB (growth of the last third over the first: %d KiB); fds %d -> %d (growth %d)" % (
        samples[0][1], samples[-1][1], rss_growth, samples[0][2], samples[-1][2], fd_growth))
    if errors:
        print("soak: FAILED: %s" % errors[0])
        return 1
    if rss_growth > args.rss_slack_kb or fd_growth > args.fd_slack:
        print("soak: FAILED: growth beyond the slack (%d KiB, %d fds)" % (args.rss_slack_kb, args.fd_slack))
        return 1
    print("soak: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
