#!/usr/bin/python3
# Measures the SW-P-08 endpoint of a running 160-port unit on 127.0.0.1:8910:
#  - a connect from one SW-P-08 client until the connected message reached each of
#    two other SW-P-08 clients, beside the same change's routing block at a router
#    client on 9990 (goal: p99 under 1 ms at every other SW-P-08 client);
#  - the tally dump of all 160 outputs: messages, bytes and time to the last one.
# Every client ACKs what it gets, as real clients do. Run through measure.sh.
import selectors, socket, statistics, sys, time

changes = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
PORTS = 160


def frame(data):
    body = bytes(data) + bytes([len(data)])
    body += bytes([-sum(body) & 0xFF])
    return b"\x10\x02" + body.replace(b"\x10", b"\x10\x10") + b"\x10\x03"


class Swp08:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", 8910))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.frames = []  # data of the whole frames received, in order

    def feed(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed")
        self.buf += chunk
        acks = 0
        while True:
            if self.buf.startswith(b"\x10\x06") or self.buf.startswith(b"\x10\x15"):
                self.buf = self.buf[2:]
                continue
            if not self.buf.startswith(b"\x10\x02"):
                if self.buf:
                    raise SystemExit(f"unexpected bytes {self.buf[:16].hex()}")
                break
            i, body = 2, bytearray()
            while i + 1 < len(self.buf):
                if self.buf[i] == 0x10:
                    if self.buf[i + 1] == 0x03:
                        break
                    i += 1
                body.append(self.buf[i])
                i += 1
            else:
                break  # not whole yet
            self.buf = self.buf[i + 2:]
            if (sum(body) & 0xFF) != 0 or body[-2] != len(body) - 2:
                raise SystemExit(f"bad frame {body.hex()}")
            self.frames.append(bytes(body[:-2]))
            acks += 1
        if acks:
            self.s.sendall(b"\x10\x06" * acks)


class Router:
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", 9990))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        while b"END PRELUDE:\n\n" not in self.buf:
            self.buf += self.s.recv(65536)
        self.buf = self.buf.split(b"END PRELUDE:\n\n", 1)[1]

    def feed(self):
        chunk = self.s.recv(65536)
        if not chunk:
            raise SystemExit("connection closed")
        self.buf += chunk


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def show(name, ms):
    print(f"{name:44s} p50 {statistics.median(ms):6.3f}  p99 {pct(ms, 0.99):6.3f}  max {max(ms):6.3f} ms")


asker, others, router = Swp08(), [Swp08(), Swp08()], Router()
sel = selectors.DefaultSelector()
for c in [asker] + others:
    sel.register(c.s, selectors.EVENT_READ, c)
sel.register(router.s, selectors.EVENT_READ, router)



def dump():
    asker.frames.clear()
    asker.s.sendall(frame(b"\x15\x00"))
    while len(asker.frames) < 3:
        for key, _ in sel.select(timeout=1):
            key.data.feed()
    got = []
    for f in asker.frames:
        got += [f[5 + 2 * k] << 8 | f[6 + 2 * k] for k in range(f[2])]
    return got


# Every connect below changes its output, so that every client is told.
sources = dump()
to_others, to_router, to_asker = [], [], []
for n in range(changes):
    dest = n % PORTS
    source = (n // PORTS + 1 + dest) % PORTS
    if source == sources[dest]:
        source = (source + 1) % PORTS
    sources[dest] = source
    mul = (dest // 128) << 4 | (source // 128)
    want = bytes([0x04, 0, mul, dest % 128, source % 128])
    line = f"VIDEO OUTPUT ROUTING:\n{dest} {source}\n\n".encode()
    for c in [asker] + others:
        c.frames.clear()
    pending = {id(c): c for c in [asker] + others}
    pending[id(router)] = router
    t0 = time.perf_counter()
    asker.s.sendall(frame(bytes([0x02, 0, mul, dest % 128, source % 128])))
    done = {}
    deadline = t0 + 5
    while pending:
        if time.perf_counter() > deadline:
            raise SystemExit(f"change {n}: {len(pending)} clients not told")
        for key, _ in sel.select(timeout=1):
            c = key.data
            c.feed()
            if id(c) not in pending:
                continue
            if isinstance(c, Router):
                if line in c.buf:
                    c.buf = c.buf.split(line, 1)[1]
                    done[id(c)] = time.perf_counter()
                    del pending[id(c)]
            elif want in c.frames:
                done[id(c)] = time.perf_counter()
                del pending[id(c)]
    to_others.append(max(done[id(c)] for c in others) * 1000 - t0 * 1000)
    to_router.append((done[id(router)] - t0) * 1000)
    to_asker.append((done[id(asker)] - t0) * 1000)
    router.buf = b""

print(f"{changes} connects at 160 ports, each a change; three SW-P-08 clients and one 9990 client")
show("connect -> 04 at the asker", to_asker)
show("connect -> 04 at both other SW-P-08 clients", to_others)
show("connect -> routing block at the 9990 client", to_router)

dumps = []
for n in range(200):
    asker.frames.clear()
    t0 = time.perf_counter()
    asker.s.sendall(frame(b"\x15\x00"))
    while len(asker.frames) < 3:
        for key, _ in sel.select(timeout=1):
            key.data.feed()
    dumps.append((time.perf_counter() - t0) * 1000)
    counts = [f[2] for f in asker.frames]
    if [f[0] for f in asker.frames] != [0x17] * 3 or counts != [64, 64, 32]:
        raise SystemExit(f"dump {[f.hex()[:10] for f in asker.frames]}")
wire = sum(len(frame(f)) for f in asker.frames)
print(f"tally dump of 160 outputs: {len(asker.frames)} messages (counts {counts}), {wire} bytes on the wire")
show("dump request -> last dump message", dumps)
