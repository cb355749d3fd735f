#!/usr/bin/python3
"""A fleet of simulated units on one MQTT broker, each with its own mxbridge.

Every unit (mxsim: the unit, its simulated board and mxbridge beside it) runs in a
network and IPC namespace of its own, joined by a veth pair to a bridge in the hub's
namespace, where one mosquitto listens. This script then measures from the hub:

  route    a route changed on the unit's TCP 5000 until the subscriber has
           <prefix>/output/<n>: p50, p99, max
  set      <prefix>/output/<n>/set published until the unit's matrix port shows the
           route frame holding it (mxsim's decoded frame line): p50, p99, max
           Both in rounds: one command to every unit, all at once or spread over
           --spread ms, then a pause past the unit's 550 ms between frames.
  commands N sets spread over the fleet at once: each output shows each of its
           values once and in order (none lost, none doubled, none late), the final
           routing reaches every matrix port, and no command is answered on
           <prefix>/error; with --commands-over S spread evenly over S seconds
  bridge-kill     every bridge killed and started again, routes changed meanwhile:
                  the will, online again, the retained state right after
  broker-restart  the broker stopped and started: every unit online with its outputs
                  within 5 s
  unit-kill       three units gone three ways (switcher killed, unit killed, cable cut):
                  offline within the keep-alive as the broker applies it
Each fails the run (exit 1) when it misses its goal; --only picks and orders them.

Run as root (namespaces, veth). Needs mosquitto and libmosquitto (scripts/bootstrap).
    sudo bench/fleet/bench_fleet.py --build build-bench [--units 10] [--ports 16]
         [--rounds 40] [--spread 0] [--commands 1000] [--commands-over 0] [--broker-nagle]
         [--only route,set,commands] [--broker-down 0] [--json out.json]
Every namespace, process and folder it made is removed at the end.
"""
import argparse
import ctypes
import json
import os
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HUB = "mxfleet-hub"
HUB_ADDRESS = "10.250.0.1"
BROKER_PORT = 1883
CLONE_NEWNET = 0x40000000
HOLD_OFF_S = 0.7  # past the unit's 550 ms between route frames
KEEPALIVE_S = 30  # mxbridge's keep-alive with the broker
MODES = ("route", "set", "commands", "bridge-kill", "broker-restart", "unit-kill")


def unit_ns(k):
    return "mxfleet-u%d" % k


def unit_address(k):
    return "10.250.%d.%d" % (1 + k // 250, k % 250 + 1)


def sh(*args, check=True):
    return subprocess.run(list(args), check=check, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


# ---------------------------------------------------------------- MQTT (libmosquitto)

class _Message(ctypes.Structure):
    _fields_ = [("mid", ctypes.c_int), ("topic", ctypes.c_char_p), ("payload", ctypes.c_void_p),
                ("payloadlen", ctypes.c_int), ("qos", ctypes.c_int), ("retain", ctypes.c_bool)]


_MESSAGE_CB = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(_Message))


class Mqtt:
    """A libmosquitto client: every message goes to on_message(time, topic, payload)."""

    def __init__(self, host, port, on_message):
        self.lib = ctypes.CDLL("libmosquitto.so.1")
        self.lib.mosquitto_new.restype = ctypes.c_void_p
        self.lib.mosquitto_new.argtypes = [ctypes.c_char_p, ctypes.c_bool, ctypes.c_void_p]
        for name in ("mosquitto_connect", "mosquitto_subscribe", "mosquitto_publish", "mosquitto_loop_start",
                     "mosquitto_loop_stop", "mosquitto_disconnect", "mosquitto_message_callback_set",
                     "mosquitto_destroy", "mosquitto_max_inflight_messages_set", "mosquitto_int_option"):
            getattr(self.lib, name).argtypes = None
        self.lib.mosquitto_lib_init()
        self.m = ctypes.c_void_p(self.lib.mosquitto_new(None, True, None))
        self.lib.mosquitto_max_inflight_messages_set(self.m, ctypes.c_uint(0))
        self.lib.mosquitto_int_option(self.m, ctypes.c_int(11), ctypes.c_int(1))  # MOSQ_OPT_TCP_NODELAY

        def cb(_m, _obj, msg):
            now = time.monotonic()
            mm = msg.contents
            payload = ctypes.string_at(mm.payload, mm.payloadlen) if mm.payloadlen else b""
            on_message(now, mm.topic.decode(), payload)

        self._cb = _MESSAGE_CB(cb)
        self.lib.mosquitto_message_callback_set(self.m, self._cb)
        deadline = time.monotonic() + 20
        while self.lib.mosquitto_connect(self.m, host.encode(), ctypes.c_int(port), ctypes.c_int(60)) != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the broker cannot be reached")
            time.sleep(0.05)
        self.lib.mosquitto_loop_start(self.m)

    def subscribe(self, pattern):
        self.lib.mosquitto_subscribe(self.m, None, pattern.encode(), ctypes.c_int(1))

    def publish(self, topic, payload):
        data = payload.encode()
        rc = self.lib.mosquitto_publish(self.m, None, topic.encode(), ctypes.c_int(len(data)), data,
                                        ctypes.c_int(1), ctypes.c_bool(False))
        if rc != 0:
            raise RuntimeError("publish failed: %d" % rc)

    def close(self):
        self.lib.mosquitto_disconnect(self.m)
        self.lib.mosquitto_loop_stop(self.m, ctypes.c_bool(False))
        self.lib.mosquitto_destroy(self.m)


# ---------------------------------------------------------------- the fleet

class Fleet:
    def __init__(self, args):
        self.args = args
        self.k = args.units
        self.ports = args.ports
        self.dir = tempfile.mkdtemp(prefix="mxfleet-")
        self.procs = []
        self.extra = []  # bridges started again by the script
        self.bridges = {}  # unit -> the bridge the script started again
        self.broker = None
        self.lock = threading.Condition()
        self.frames = [[] for _ in range(self.k)]  # (time, routes) per unit
        self.frame_waits = {}  # (unit, output, input) -> t0
        self.topic_waits = {}  # (topic, payload) -> t0
        self.latencies = []    # filled by the waits that were met
        self.messages = []     # (time, topic, payload), every message
        self.latest = {}

    # -- namespaces
    def make_network(self):
        self.remove_network()
        sh("ip", "netns", "add", HUB)
        sh("ip", "-n", HUB, "link", "set", "lo", "up")
        sh("ip", "-n", HUB, "link", "add", "br0", "type", "bridge")
        sh("ip", "-n", HUB, "addr", "add", HUB_ADDRESS + "/16", "dev", "br0")
        sh("ip", "-n", HUB, "link", "set", "br0", "up")
        for k in range(self.k):
            ns = unit_ns(k)
            sh("ip", "netns", "add", ns)
            sh("ip", "-n", ns, "link", "set", "lo", "up")
            a, b = "mxfa%d" % k, "mxfb%d" % k
            sh("ip", "link", "add", a, "type", "veth", "peer", "name", b)
            sh("ip", "link", "set", a, "netns", ns)
            sh("ip", "link", "set", b, "netns", HUB)
            sh("ip", "-n", ns, "link", "set", a, "name", "eth0")
            sh("ip", "-n", ns, "addr", "add", unit_address(k) + "/16", "dev", "eth0")
            sh("ip", "-n", ns, "link", "set", "eth0", "up")
            sh("ip", "-n", HUB, "link", "set", b, "master", "br0")
            sh("ip", "-n", HUB, "link", "set", b, "up")

    def remove_network(self):
        names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout.split()
        for n in names:
            if n == HUB or n.startswith("mxfleet-u"):
                sh("ip", "netns", "del", n, check=False)

    # -- processes
    def start_broker(self):
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write("listener %d %s\nallow_anonymous true\npersistence false\nuser root\n"
                    "max_queued_messages 100000\nset_tcp_nodelay %s\n"
                    % (BROKER_PORT, HUB_ADDRESS, "false" if self.args.broker_nagle else "true"))
        self.broker = subprocess.Popen(["ip", "netns", "exec", HUB, shutil.which("mosquitto") or "/usr/sbin/mosquitto",
                                        "-c", conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_units(self):
        sim = os.path.join(self.args.build, "bin", "mxsim")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        for k in range(self.k):
            root = os.path.join(self.dir, "u%d" % k)
            cmd = ["ip", "netns", "exec", unit_ns(k), "unshare", "--ipc", sim, "--root", root, "--no-web",
                   "--ports", str(self.ports), "--mqtt", "%s:%d" % (HUB_ADDRESS, BROKER_PORT),
                   "--set", "mqtt/prefix=fleet/u%d" % k]
            p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, bufsize=0)
            self.procs.append(p)
        # One thread reads every unit's lines: 50 reader threads would queue for the
        # interpreter's lock and time that, not the fleet.
        threading.Thread(target=self.read_units, daemon=True).start()

    def read_units(self):
        sel = selectors.DefaultSelector()
        pending = {}
        for k, p in enumerate(self.procs):
            sel.register(p.stdout.fileno(), selectors.EVENT_READ, k)
            pending[k] = b""
        while sel.get_map():
            events = sel.select()
            now = time.monotonic()
            for key, _ in events:
                k = key.data
                data = os.read(key.fd, 65536)
                if not data:
                    sel.unregister(key.fd)
                    continue
                lines = (pending[k] + data).split(b"\n")
                pending[k] = lines.pop()
                for line in lines:
                    self.unit_line(k, now, line.decode("latin-1"))

    def unit_line(self, k, now, line):
        # "matrix< route N=16 | 1:1 2:3 ... | F00C..."
        if not line.startswith("matrix< route N="):
            return
        parts = line.split("|")
        if len(parts) < 2:
            return
        routes = []
        for item in parts[1].split():
            value = item.split(":")[1]
            routes.append(0 if value == "-" else int(value))
        with self.lock:
            self.frames[k].append((now, routes))
            for key in list(self.frame_waits):
                unit, output, value = key
                if unit == k and output <= len(routes) and routes[output - 1] == value:
                    t0 = self.frame_waits.pop(key)
                    if now >= t0:
                        self.latencies.append(now - t0)
            self.lock.notify_all()

    def on_message(self, now, topic, payload):
        with self.lock:
            self.messages.append((now, topic, payload))
            self.latest[topic] = payload
            t0 = self.topic_waits.pop((topic, payload), None)
            if t0 is not None:
                self.latencies.append(now - t0)
            self.lock.notify_all()

    def wait(self, predicate, seconds):
        deadline = time.monotonic() + seconds
        with self.lock:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
        return True

    def descendants(self, k):
        """name -> pid of unit k's processes (mxsim, mxswitch, mxbridge)."""
        found = {}
        todo = [self.procs[k].pid]
        while todo:
            pid = todo.pop()
            try:
                with open("/proc/%d/comm" % pid) as f:
                    found.setdefault(f.read().strip(), pid)
                for task in os.listdir("/proc/%d/task" % pid):
                    with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                        todo += [int(c) for c in f.read().split()]
            except OSError:
                continue
        return found

    def start_bridge(self, k):
        """mxbridge again beside unit k: in its mxsim's network and IPC namespaces."""
        sim = self.procs[k].pid
        env = dict(os.environ, MX_ROOT=os.path.join(self.dir, "u%d" % k))
        p = subprocess.Popen(["nsenter", "-t", str(sim), "-n", "-i", os.path.join(self.args.build, "bin", "mxbridge")],
                             cwd=os.path.join(self.args.build, "bin"), env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.extra.append(p)
        self.bridges[k] = p
        return p

    def stop(self):
        for p in self.extra:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if self.broker and self.broker.poll() is None:
            self.broker.terminate()
            self.broker.wait()
        self.remove_network()
        shutil.rmtree(self.dir, ignore_errors=True)


def enter_hub():
    libc = ctypes.CDLL("libc.so.6", use_errno=True)
    fd = os.open("/run/netns/" + HUB, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def run(args):
    fleet = Fleet(args)
    results = {"units": args.units, "ports": args.ports, "spread_ms": args.spread,
               "broker_nodelay": not args.broker_nagle, "load_before": os.getloadavg()[0]}
    failures = []
    try:
        fleet.make_network()
        fleet.start_broker()
        # This thread (and the MQTT thread it starts) works from the hub from now on.
        enter_hub()
        mqtt = subscriber(fleet)
        started = time.monotonic()
        fleet.start_units()
        online = ["fleet/u%d/availability" % k for k in range(args.units)]
        last = ["fleet/u%d/output/%d" % (k, args.ports) for k in range(args.units)]
        if not fleet.wait(lambda: all(fleet.latest.get(t) == b"online" for t in online) and
                          all(t in fleet.latest for t in last), 180):
            missing = [t for t in online if fleet.latest.get(t) != b"online"]
            raise RuntimeError("units not online: %s" % missing[:10])
        results["fleet_up_s"] = round(time.monotonic() - started, 1)
        print("fleet of %d units up in %.1f s" % (args.units, results["fleet_up_s"]), flush=True)
        time.sleep(HOLD_OFF_S)

        tcp = []
        for k in range(args.units):
            s = socket.create_connection((unit_address(k), 5000), timeout=10)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            tcp.append(s)
        # What every unit's routing is, as the script set it (the unit starts 1:1..).
        state = [[1] * args.ports for _ in range(args.units)]
        for k in range(args.units):
            for o in range(1, args.ports + 1):
                v = fleet.latest.get("fleet/u%d/output/%d" % (k, o))
                if v is not None:
                    state[k][o - 1] = int(v)

        def next_value(k, o):
            state[k][o - 1] = state[k][o - 1] % args.ports + 1
            return state[k][o - 1]

        def route(k, o, v):
            tcp[k].sendall(("%dx%d." % (v, o)).encode())
            reply = tcp[k].recv(16)
            if reply != b"OK.":
                raise RuntimeError("unit %d answered %r" % (k, reply))

        gap = args.spread / 1000.0 / args.units
        for mode in args.only:
            print("-- %s" % mode, flush=True)
            if mode == "route":
                route_rounds(fleet, args, tcp, next_value, gap, results)
                if results["route_not_seen"]:
                    failures.append("route: %d changes never reached the subscriber" % results["route_not_seen"])
            elif mode == "set":
                set_rounds(fleet, args, mqtt, next_value, gap, results)
                if results["set_not_framed"]:
                    failures.append("set: %d sets never framed" % results["set_not_framed"])
            elif mode == "commands":
                failures += commands(fleet, args, mqtt, next_value, state, results)
            elif mode == "bridge-kill":
                failures += bridge_kill(fleet, args, next_value, route, state, results)
            elif mode == "broker-restart":
                mqtt.close()
                mqtt = None
                failures += broker_restart(fleet, args, state, results)
                mqtt = subscriber(fleet)
            elif mode == "unit-kill":
                failures += unit_kill(fleet, args, results)
        for s in tcp:
            s.close()
        if mqtt:
            mqtt.close()
    finally:
        fleet.stop()
    results["load_after"] = os.getloadavg()[0]
    results["failures"] = failures
    return results


def subscriber(fleet):
    mqtt = Mqtt(HUB_ADDRESS, BROKER_PORT, fleet.on_message)
    # Only what is measured: the state and discovery topics would load this
    # process, not the fleet.
    for pattern in ("fleet/+/availability", "fleet/+/output/+", "fleet/+/error"):
        mqtt.subscribe(pattern)
    return mqtt


def route_rounds(fleet, args, tcp, next_value, gap, results):
    """Route changes on TCP 5000, the whole fleet at once, until the subscriber."""
    with fleet.lock:
        fleet.latencies = []
    lost = 0
    for r in range(args.rounds):
        o = r % args.ports + 1
        sends = []
        begin = time.monotonic()
        for k in range(args.units):
            pause(begin + k * gap)
            v = next_value(k, o)
            sends.append((k, ("%dx%d." % (v, o)).encode()))
            with fleet.lock:
                fleet.topic_waits[("fleet/u%d/output/%d" % (k, o), str(v).encode())] = time.monotonic()
            tcp[k].sendall(sends[-1][1])
        for k, _ in sends:
            reply = tcp[k].recv(16)
            if reply != b"OK.":
                raise RuntimeError("unit %d answered %r" % (k, reply))
        if not fleet.wait(lambda: not fleet.topic_waits, 10):
            lost += len(fleet.topic_waits)
            fleet.topic_waits.clear()
        time.sleep(HOLD_OFF_S)
    with fleet.lock:
        results["route_to_subscriber_ms"] = summary(list(fleet.latencies))
    results["route_not_seen"] = lost


def set_rounds(fleet, args, mqtt, next_value, gap, results):
    """Sets over MQTT until the route frame at the matrix port."""
    with fleet.lock:
        fleet.latencies = []
    lost = 0
    for r in range(args.rounds):
        o = (r + 3) % args.ports + 1
        begin = time.monotonic()
        for k in range(args.units):
            pause(begin + k * gap)
            v = next_value(k, o)
            with fleet.lock:
                fleet.frame_waits[(k, o, v)] = time.monotonic()
            mqtt.publish("fleet/u%d/output/%d/set" % (k, o), str(v))
        if not fleet.wait(lambda: not fleet.frame_waits, 10):
            lost += len(fleet.frame_waits)
            fleet.frame_waits.clear()
        time.sleep(HOLD_OFF_S)
    with fleet.lock:
        results["set_to_frame_ms"] = summary(list(fleet.latencies))
    results["set_not_framed"] = lost


def commands(fleet, args, mqtt, next_value, state, results):
    """N sets spread over the fleet, at once or evenly over --commands-over s."""
    with fleet.lock:
        mark = len(fleet.messages)
    expected = {}
    t0 = time.monotonic()
    for i in range(args.commands):
        pause(t0 + i * args.commands_over / args.commands)
        k = i % args.units
        o = (i // args.units) % args.ports + 1
        v = next_value(k, o)
        expected.setdefault((k, o), []).append(v)
        mqtt.publish("fleet/u%d/output/%d/set" % (k, o), str(v))
    sent = time.monotonic()
    finals = {key: vals[-1] for key, vals in expected.items()}

    def all_final():
        return all(fleet.latest.get("fleet/u%d/output/%d" % (k, o)) == str(v).encode()
                   for (k, o), v in finals.items())

    done = fleet.wait(all_final, 120)
    applied = time.monotonic()
    # Quiet for a moment so that a late duplicate would show (absence is the point).
    time.sleep(2)
    with fleet.lock:
        seen = {}
        errors = 0
        for _, topic, payload in fleet.messages[mark:]:
            if topic.endswith("/error"):
                errors += 1
                continue
            parts = topic.split("/")
            if len(parts) == 4 and parts[2] == "output":
                key = (int(parts[1][1:]), int(parts[3]))
                seen.setdefault(key, []).append(int(payload))
    lost = doubled = 0
    for key, want in expected.items():
        got = seen.get(key, [])
        # Each value once, in the order sent: a missing one is lost, an extra one
        # (a value seen again later) doubled.
        i = 0
        for v in got:
            if i < len(want) and v == want[i]:
                i += 1
            else:
                doubled += 1
        lost += len(want) - i
    final_frames = 0
    for k in range(args.units):
        want = list(state[k])
        if fleet.wait(lambda: fleet.frames[k] and fleet.frames[k][-1][1] == want, 10):
            final_frames += 1
    results.update({"commands": args.commands, "commands_over_s": args.commands_over,
                    "commands_sent_s": round(sent - t0, 2), "commands_applied_s": round(applied - t0, 2),
                    "commands_all_final": done, "commands_lost": lost, "commands_doubled": doubled,
                    "commands_errors": errors, "final_frames_right": final_frames})
    failures = []
    if not done or lost or doubled or errors or final_frames != args.units:
        failures.append("commands: %d lost, %d doubled, %d refused, %d/%d final frames, all final: %s"
                        % (lost, doubled, errors, final_frames, args.units, done))
    # Keeping up: the last command is applied within a second of being sent.
    if args.commands_over > 0 and applied - sent > 1.0:
        failures.append("commands: applied %.2f s after the last was sent" % (applied - sent))
    return failures


def first_time(fleet, mark, topic, payload):
    with fleet.lock:
        for t, tp, pl in fleet.messages[mark:]:
            if tp == topic and pl == payload:
                return t
    return None


def retained(topics_of, want, seconds):
    """A fresh subscriber: the seconds until its retained (or live) topics hold want, or None."""
    got = {}
    cond = threading.Condition()

    def on(_now, topic, payload):
        with cond:
            got[topic] = payload
            cond.notify_all()

    t0 = time.monotonic()
    m = Mqtt(HUB_ADDRESS, BROKER_PORT, on)
    for pattern in topics_of:
        m.subscribe(pattern)
    deadline = t0 + seconds
    with cond:
        while any(got.get(t) != v for t, v in want.items()):
            left = deadline - time.monotonic()
            if left <= 0:
                break
            cond.wait(left)
        wrong = {t: (got.get(t), v) for t, v in want.items() if got.get(t) != v}
    m.close()
    return (time.monotonic() - t0 if not wrong else None), wrong


def state_topics(args, state, units):
    want = {}
    for k in units:
        want["fleet/u%d/availability" % k] = b"online"
        for o in range(1, args.ports + 1):
            want["fleet/u%d/output/%d" % (k, o)] = str(state[k][o - 1]).encode()
    return want


def bridge_kill(fleet, args, next_value, route, state, results):
    """Every bridge killed; routes changed while it is gone and while it starts again;
    after it is back the retained state holds every one of them."""
    units = range(args.units)
    with fleet.lock:
        mark = len(fleet.messages)
    t_kill = time.monotonic()
    for k in units:
        os.kill(fleet.descendants(k)["mxbridge"], signal.SIGKILL)
    gone = ["fleet/u%d/availability" % k for k in units]
    fleet.wait(lambda: all(fleet.latest.get(t) == b"offline" for t in gone), 10)
    wills = [first_time(fleet, mark, t, b"offline") for t in gone]
    changed = 0
    for k in units:
        for o in (1, 2):
            route(k, o, next_value(k, o))
            changed += 1
    with fleet.lock:
        mark = len(fleet.messages)
    t_start = time.monotonic()
    for k in units:
        fleet.start_bridge(k)
        # Changed again while the bridge is starting: before or after its first look.
        route(k, 3, next_value(k, 3))
        changed += 1
    fleet.wait(lambda: all(fleet.latest.get(t) == b"online" for t in gone), 30)
    back = [first_time(fleet, mark, t, b"online") for t in gone]
    took, wrong = retained(["fleet/+/availability", "fleet/+/output/+"], state_topics(args, state, units), 10)
    results["bridge_kill"] = {
        "bridges": len(units), "changes_while_gone": changed,
        "will_offline_ms": summary([t - t_kill for t in wills if t is not None]),
        "wills_missing": wills.count(None),
        "online_again_ms": summary([t - t_start for t in back if t is not None]),
        "retained_wrong": len(wrong), "retained_ok_after_s": round(took, 2) if took is not None else None}
    failures = []
    if wills.count(None):
        failures.append("bridge-kill: %d bridges killed without offline" % wills.count(None))
    if back.count(None):
        failures.append("bridge-kill: %d bridges not online again" % back.count(None))
    if wrong:
        failures.append("bridge-kill: %d retained topics wrong, e.g. %s" % (len(wrong), list(wrong.items())[:3]))
    return failures


def broker_restart(fleet, args, state, results):
    """The broker stopped and started (no persistence: every retained topic is gone);
    every unit must be online again with its state within 5 s."""
    t_kill = time.monotonic()
    fleet.broker.terminate()
    fleet.broker.wait()
    time.sleep(args.broker_down)  # a broker away for a while: the bridges' pause between tries grows
    fleet.start_broker()
    t_start = time.monotonic()
    took, wrong = retained(["fleet/+/availability", "fleet/+/output/+"],
                           state_topics(args, state, range(args.units)), 30)
    results["broker_restart"] = {
        "broker_down_s": round(t_start - t_kill, 2),
        "republished_after_stop_s": round(took + t_start - t_kill, 2) if took is not None else None,
        "republished_s": round(took, 2) if took is not None else None,
        "topics_missing": len(wrong)}
    failures = []
    if took is None or took > 5.0:
        failures.append("broker-restart: %s topics missing%s" % (
            len(wrong), "" if took is None else ", back only after %.2f s" % took))
    return failures


def unit_kill(fleet, args, results):
    """Three units go, three ways: the switcher killed (its bridge stays up to tell),
    the whole unit killed (the broker sees its connection close), and its cable cut
    (the broker notices only when the keep-alive runs out)."""
    if args.units < 3:
        return ["unit-kill: needs 3 units"]
    ways = {}
    k_unit, k_power, k_cable = args.units - 1, args.units - 2, args.units - 3
    with fleet.lock:
        mark = len(fleet.messages)
    t = {}
    t[k_unit] = time.monotonic()
    os.kill(fleet.descendants(k_unit)["mxswitch"], signal.SIGKILL)
    t[k_power] = time.monotonic()
    pids = list(fleet.descendants(k_power).values())
    if k_power in fleet.bridges:
        pids.append(fleet.bridges[k_power].pid)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    t[k_cable] = time.monotonic()
    sh("ip", "-n", HUB, "link", "set", "mxfb%d" % k_cable, "down")
    limit = KEEPALIVE_S * 1.5 + 2  # the broker's allowance of a keep-alive and a half
    for k, way in ((k_unit, "switcher killed"), (k_power, "unit killed"), (k_cable, "cable cut")):
        topic = "fleet/u%d/availability" % k
        fleet.wait(lambda: fleet.latest.get(topic) == b"offline", limit + 5)
        at = first_time(fleet, mark, topic, b"offline")
        ways[way] = round(at - t[k], 3) if at is not None else None
    results["unit_kill_offline_s"] = ways
    # mxsim stops its own bridge with its unit; one the script started stays and tells.
    results["unit_kill_bridge_stayed"] = k_unit in fleet.bridges
    results["bridge_keepalive_s"] = KEEPALIVE_S
    return ["unit-kill: %s: offline %s" % (w, "never" if s is None else "after %.2f s" % s)
            for w, s in ways.items() if s is None or s > limit]


def pause(until):
    left = until - time.monotonic()
    if left > 0:
        time.sleep(left)


def summary(values):
    ms = [v * 1000 for v in values]
    return {"n": len(ms), "p50": round(percentile(ms, 50), 2), "p99": round(percentile(ms, 99), 2),
            "max": round(max(ms), 2) if ms else None}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default="build-bench", help="build folder with bin/mxsim, mxswitch, mxbridge")
    p.add_argument("--units", type=int, default=10)
    p.add_argument("--ports", type=int, default=16)
    p.add_argument("--rounds", type=int, default=40, help="rounds of the two latency figures")
    p.add_argument("--spread", type=float, default=0,
                   help="ms over which a round's commands to the units are spread (0: all at once)")
    p.add_argument("--commands", type=int, default=1000)
    p.add_argument("--commands-over", type=float, default=0,
                   help="s over which the commands are spread evenly (0: all at once)")
    p.add_argument("--broker-down", type=float, default=0, help="s the broker stays stopped in broker-restart")
    p.add_argument("--only", default="route,set,commands",
                   help="what to run, in this order: " + ",".join(MODES))
    p.add_argument("--broker-nagle", action="store_true",
                   help="leave mosquitto's set_tcp_nodelay at its default (false)")
    p.add_argument("--json", help="write the figures here as well")
    args = p.parse_args()
    args.only = [m for m in args.only.split(",") if m]
    for m in args.only:
        if m not in MODES:
            sys.exit("--only: %s is none of %s" % (m, ",".join(MODES)))
    if os.geteuid() != 0:
        sys.exit("run as root: the fleet needs network namespaces and veth pairs")
    if not 1 <= args.units <= 500:
        sys.exit("--units must be 1..500")
    for prog in ("mxsim", "mxswitch", "mxbridge"):
        if not os.access(os.path.join(args.build, "bin", prog), os.X_OK):
            sys.exit("%s/bin/%s is missing: build it first" % (args.build, prog))
    args.build = os.path.abspath(args.build)
    # The MQTT thread and the reader take the interpreter's lock in turns: hand it
    # over quickly.
    sys.setswitchinterval(0.0005)
    results = run(args)
    print(json.dumps(results, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    for f in results["failures"]:
        print("FAIL " + f)
    sys.exit(1 if results["failures"] else 0)


if __name__ == "__main__":
    main()
