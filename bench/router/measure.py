#!/usr/bin/python3
# Measures the router endpoint of a running unit: CPU of mxswitch at rest with and
# without a connected client, and the delay from a route written into the shared
# block (as another process would) to its block arriving at a client.
# Run through bench/router/measure.sh, which starts the simulator in a private
# network and IPC namespace.
import os, random, socket, statistics, sys, time
import sysv_ipc

ROUTES = 69545
pid = int(sys.argv[1])
ports = int(sys.argv[2])
rest = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
tick = os.sysconf("SC_CLK_TCK")

def cpu_seconds(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def cpu_share(seconds):
    """Whole process and its main thread (where the endpoint runs), in %."""
    paths = [f"/proc/{pid}/stat", f"/proc/{pid}/task/{pid}/stat"]
    c0, t0 = [cpu_seconds(p) for p in paths], time.monotonic()
    time.sleep(seconds)
    dt = time.monotonic() - t0
    c1 = [cpu_seconds(p) for p in paths]
    return "process %.2f %%, main thread %.2f %%" % tuple(100.0 * (b - a) / dt for a, b in zip(c0, c1))

def read_until(sock, buf, marker, timeout=5.0):
    end = time.monotonic() + timeout
    while marker not in buf:
        sock.settimeout(max(0.001, end - time.monotonic()))
        chunk = sock.recv(65536)
        if not chunk:
            raise SystemExit("connection closed")
        buf += chunk
    at = buf.index(marker) + len(marker)
    return buf[:at], buf[at:]

print(f"cpu at rest, no client:  {cpu_share(rest)}")
s = socket.create_connection(("127.0.0.1", 9990))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
prelude, rest_bytes = read_until(s, b"", b"END PRELUDE:\n\n")
print(f"prelude: {len(prelude)} bytes")
print(f"cpu at rest, one client: {cpu_share(rest)}")

shm = sysv_ipc.SharedMemory(1)
delays = []
for i in range(200):
    out = random.randrange(ports)
    value = (shm.read(2, ROUTES + 2 * out)[0] + 1) % ports
    want = f"VIDEO OUTPUT ROUTING:\n{out} {value}\n\n".encode()
    t0 = time.monotonic()
    shm.write(bytes([value, 0]), ROUTES + 2 * out)
    block, rest_bytes = read_until(s, rest_bytes, b"\n\n")
    delays.append((time.monotonic() - t0) * 1000)
    if block != want:
        raise SystemExit(f"unexpected {block!r}, wanted {want!r}")
    time.sleep(random.uniform(0.005, 0.05))
delays.sort()
print(f"block write to client, ms:  median {statistics.median(delays):.1f}  "
      f"p95 {delays[int(len(delays) * 0.95)]:.1f}  max {delays[-1]:.1f}  (n={len(delays)})")

rtt = []
for i in range(200):
    out = random.randrange(ports)
    # A route the output already has is answered ACK alone, with no echo to wait for.
    value = (shm.read(2, ROUTES + 2 * out)[0] + 1) % ports
    t0 = time.monotonic()
    s.sendall(f"VIDEO OUTPUT ROUTING:\n{out} {value}\n\n".encode())
    _, rest_bytes = read_until(s, rest_bytes, b"ACK\n\n")
    _, rest_bytes = read_until(s, rest_bytes, b"\n\n")
    rtt.append((time.monotonic() - t0) * 1000)
rtt.sort()
print(f"route request to ACK+echo, ms: median {statistics.median(rtt):.2f}  max {rtt[-1]:.2f}")
