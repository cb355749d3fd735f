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
           <prefix>/error

Run as root (namespaces, veth). Needs mosquitto and libmosquitto (scripts/bootstrap).
    sudo bench/fleet/bench_fleet.py --build build-bench [--units 10] [--ports 16]
         [--rounds 40] [--spread 0] [--commands 1000] [--broker-nagle] [--json out.json]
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

    def stop(self):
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
               "broker_nodelay": not args.broker_nagle}
    try:
        fleet.make_network()
        fleet.start_broker()
        # This thread (and the MQTT thread it starts) works from the hub from now on.
        enter_hub()
        mqtt = Mqtt(HUB_ADDRESS, BROKER_PORT, fleet.on_message)
        # Only what is measured: the state and discovery topics would load this
        # process, not the fleet.
        for pattern in ("fleet/+/availability", "fleet/+/output/+", "fleet/+/error"):
            mqtt.subscribe(pattern)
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
        state = [[1] * args.ports for _ in range(args.units)]

        def next_value(k, o):
            state[k][o - 1] = state[k][o - 1] % args.ports + 1
            return state[k][o - 1]

        # Route changes on TCP 5000, the whole fleet at once, until the subscriber.
        with fleet.lock:
            fleet.latencies = []
        lost = 0
        gap = args.spread / 1000.0 / args.units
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
            route = list(fleet.latencies)
        results["route_to_subscriber_ms"] = summary(route)
        results["route_not_seen"] = lost

        # Sets over MQTT until the route frame at the matrix port.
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
            sets = list(fleet.latencies)
        results["set_to_frame_ms"] = summary(sets)
        results["set_not_framed"] = lost

        # N commands spread over the fleet at once.
        with fleet.lock:
            mark = len(fleet.messages)
        expected = {}
        t0 = time.monotonic()
        for i in range(args.commands):
            k = i % args.units
            o = (i // args.units) % args.ports + 1
            v = next_value(k, o)
            expected.setdefault((k, o), []).append(v)
            mqtt.publish("fleet/u%d/output/%d/set" % (k, o), str(v))
        finals = {key: vals[-1] for key, vals in expected.items()}

        def all_final():
            return all(fleet.latest.get("fleet/u%d/output/%d" % (k, o)) == str(v).encode()
                       for (k, o), v in finals.items())

        done = fleet.wait(all_final, 120)
        results["commands"] = args.commands
        results["commands_s"] = round(time.monotonic() - t0, 2)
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
        results.update({"commands_all_final": done, "commands_lost": lost, "commands_doubled": doubled,
                        "commands_errors": errors, "final_frames_right": final_frames})
        for s in tcp:
            s.close()
        mqtt.close()
    finally:
        fleet.stop()
    return results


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
    p.add_argument("--broker-nagle", action="store_true",
                   help="leave mosquitto's set_tcp_nodelay at its default (false)")
    p.add_argument("--json", help="write the figures here as well")
    args = p.parse_args()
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
    ok = (results["route_not_seen"] == 0 and results["set_not_framed"] == 0 and results["commands_lost"] == 0 and
          results["commands_doubled"] == 0 and results["commands_errors"] == 0 and
          results["final_frames_right"] == args.units)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
