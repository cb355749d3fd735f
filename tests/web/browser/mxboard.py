"""The real unit and the real web server in a fresh board root, for the browser tests, the
screenshot tool and the page benchmark. Run inside the test's own IPC and network namespace
(tests/nsrun): the unit binds its fixed ports and makes System V key 1. With MX_WEB_TLS=1 in
the environment the page is served over HTTPS (web/tls), and the clients here trust only the
certificate mxweb made in the board root.

The board root is the one the simulator makes: pseudo-terminals for the five UARTs linked
into <root>/dev, record files for GPIO and SPI, sysfs files. The matrix port's master side
stays here, so a test sees every frame the unit sends to the matrix board."""
import base64
import hashlib
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import termios
import time
import tty
import urllib.error
import urllib.request

DEADLINE = 30  # seconds
UARTS = ["ttymxc0", "ttymxc1", "ttymxc2", "ttymxc3", "ttymxc4"]
MATRIX = 2
WEB_PORT = 8080  # free inside the test's own network namespace
TLS_PORT = 8443
CERT = "/home/app/config/web-cert.pem"  # the pair mxweb makes at its first start with TLS on
# The unit sends a change to the matrix board at the latest this long after the frame
# before it (its commit hold-off).
HOLD_OFF = 0.55  # seconds


def wait_for(condition, timeout=DEADLINE, what="condition"):
    """Polls condition() until it returns a true value; raises after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def raw(fd):
    """Raw, and a read returns at once with what is there (VMIN = VTIME = 0)."""
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[6][termios.VMIN] = 0
    attrs[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


class BoardRoot:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="mx-web-root-")
        for d in ("/dev", "/etc", "/home/app/config", "/home/app/data", "/home/www/splice",
                  "/sys/class/backlight/backlight.8", "/sys/devices/virtual/thermal/thermal_zone0"):
            os.makedirs(self.path(d), exist_ok=True)
        self.masters = []
        self.slaves = []
        for name in UARTS:
            master, slave = os.openpty()
            # Both ends raw before any traffic; keep the slave open so the master never
            # reads EIO while the unit has none.
            for fd in (master, slave):
                raw(fd)
            os.set_blocking(master, False)
            self.masters.append(master)
            self.slaves.append(slave)
            os.symlink(os.ttyname(slave), self.path("/dev/" + name))
        for f, text in (("/dev/gpiodev", ""), ("/dev/spidev2.0", ""),
                        ("/sys/class/backlight/backlight.8/brightness", ""),
                        ("/sys/devices/virtual/thermal/thermal_zone0/temp", "45123\n")):
            with open(self.path(f), "w") as out:
                out.write(text)

    def path(self, absolute):
        return self.dir + absolute

    def write_setup(self, settings):
        """settings: {"section": {"key": value}} for setup.ini."""
        with open(self.path("/home/app/config/setup.ini"), "w") as out:
            for section, keys in settings.items():
                out.write("[%s]\n" % section)
                for key, value in keys.items():
                    out.write("%s=%s\n" % (key, value))

    def close(self):
        for fd in self.masters + self.slaves:
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)


class MatrixPort:
    """Reads what the unit sends to the matrix board and picks out the route frames."""

    def __init__(self, fd, ports):
        self.fd = fd
        self.ports = ports
        self.seen = b""  # everything since the last mark()
        self.frame = re.compile(rb"F00C0000((?:[0-9A-Fa-f]{4}){%d})\r\n" % ports)
        self.frame_size = 8 + 4 * ports + 2
        self.last = None  # the last route frame ever seen, kept across mark()
        self.tail = b""  # the bytes a frame cut between two reads may start with

    def read(self):
        while select.select([self.fd], [], [], 0)[0]:
            try:
                chunk = os.read(self.fd, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            self.seen += chunk
            data = self.tail + chunk
            frames = self.frame.findall(data)
            if frames:
                self.last = self.decode(frames[-1])
            self.tail = data[-(self.frame_size - 1):]

    def decode(self, hexes):
        values = [int(hexes[4 * k:4 * k + 4], 16) for k in range(self.ports)]
        return [0 if v == 0xFFFF else v + 1 for v in values]

    def routes(self):
        """Every route frame since the last mark, each as a list of 1-based inputs (0 = none)."""
        self.read()
        return [self.decode(m.group(1)) for m in self.frame.finditer(self.seen)]

    def mark(self):
        """Forget what was read so far: later waits see only new frames. A frame the unit
        is still writing is kept whole for them."""
        self.read()
        start = self.seen.rfind(b"F00C0000")
        partial = start >= 0 and len(self.seen) - start < self.frame_size and not self.frame.match(self.seen, start)
        self.seen = self.seen[start:] if partial else b""

    def wait_route(self, check, what="a route frame"):
        """Waits for a new route frame for which check(routes) holds; returns it."""
        def found():
            for routes in self.routes():
                if check(routes):
                    return routes
            return None
        return wait_for(found, what=what)

    def wait_last(self, expected, what):
        """Waits until the last route frame the board got (new or not) is expected."""
        def holds():
            self.read()
            return self.last == expected
        wait_for(holds, what=what)


class Unit:
    """mxswitch and mxweb started in a new board root."""

    def __init__(self, bindir, ports=16, setup=None, web_port=WEB_PORT, tls=None):
        self.bindir = bindir
        self.ports = ports
        self.web_port = web_port
        self.tls = os.environ.get("MX_WEB_TLS") == "1" if tls is None else tls
        self.board = BoardRoot()
        settings = {"system": {"port": ports}, "web": {"port": web_port}}
        if self.tls:
            settings["web"].update({"tls": 1, "tlsport": TLS_PORT})
        for section, keys in (setup or {}).items():
            settings.setdefault(section, {}).update(keys)
        self.board.write_setup(settings)
        self.matrix = MatrixPort(self.board.masters[MATRIX], ports)
        self.unit = None
        self.web = None
        self.logs = {}

    @property
    def url(self):
        if self.tls:
            return "https://127.0.0.1:%d/" % TLS_PORT
        return "http://127.0.0.1:%d/" % self.web_port

    def context(self):
        """For HTTPS: trusts the unit's own certificate only (None until mxweb made it)."""
        if not self.tls:
            return None
        try:
            return ssl.create_default_context(cafile=self.board.path(CERT))
        except (OSError, ssl.SSLError):
            return None

    def spki(self):
        """The base64 SHA-256 of the certificate's public key, as chromium is told to trust it."""
        from cryptography import x509
        from cryptography.hazmat.primitives import serialization
        with open(self.board.path(CERT), "rb") as f:
            cert = x509.load_pem_x509_certificate(f.read())
        der = cert.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        return base64.b64encode(hashlib.sha256(der).digest()).decode()

    def open_url(self, path):
        context = self.context()
        if self.tls and context is None:
            raise urllib.error.URLError("no certificate yet")
        return urllib.request.urlopen(self.url + path, timeout=5, context=context)

    def env(self):
        env = dict(os.environ)
        env["MX_ROOT"] = self.board.dir
        env["QT_QPA_PLATFORM"] = "offscreen"
        return env

    def spawn(self, name):
        self.logs[name] = os.path.join(self.board.dir, name + ".log")
        with open(self.logs[name], "ab") as log:
            return subprocess.Popen([os.path.join(self.bindir, name)], cwd=self.bindir, env=self.env(),
                                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def start(self):
        self.start_unit()
        self.start_web()
        # Up when it shows the running unit, or asks for a login (web/operatorlogin=1).
        wait_for(lambda: (self.state() or {}).get("running") is True or self.http_status("api/state") == 401,
                 what="mxweb to see the unit")
        return self

    def start_unit(self):
        self.unit = self.spawn("mxswitch")
        # The unit is up when its text commands answer.
        wait_for(lambda: self.command("1?") is not None, what="the unit's TCP 5000")

    def stop_web(self):
        self.stop_process(self.web)
        self.web = None

    def start_web(self):
        self.web = self.spawn("mxweb")
        wait_for(lambda: self.http_status("api/state") in (200, 401), what="mxweb to answer")

    def stop_unit(self):
        self.stop_process(self.unit)
        self.unit = None

    @staticmethod
    def stop_process(proc):
        if proc is None or proc.poll() is not None:
            return
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)

    def state(self):
        try:
            with self.open_url("api/state") as response:
                return json.loads(response.read())
        except (urllib.error.URLError, OSError, ValueError):
            return None

    def http_status(self, path):
        try:
            with self.open_url(path) as response:
                return response.status
        except urllib.error.HTTPError as e:
            return e.code
        except (urllib.error.URLError, OSError):
            return None

    def command(self, text):
        """One text command on TCP 5000; the reply, or None when the unit is not there."""
        try:
            with socket.create_connection(("127.0.0.1", 5000), timeout=5) as s:
                s.sendall(text.encode("latin-1"))
                reply = b""
                while not reply.endswith(b"."):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    reply += chunk
                return reply.decode("latin-1")
        except OSError:
            return None

    def route(self, text):
        """A text command that must be answered OK, then the wait until the matrix board
        has the unit's live map: a change still inside the commit hold-off would otherwise
        be missing at the board (and one set back within it is never sent)."""
        reply = self.command(text)
        if reply != "OK.":
            raise AssertionError("%r answered %r" % (text, reply))
        self.wait_board()

    def live_routes(self):
        """The unit's live map as router clients are shown it: 1-based inputs, 0 = off."""
        def asked():
            try:
                return self.router_block("VIDEO OUTPUT ROUTING:", [])
            except OSError:
                return None  # a unit just started may not listen there yet
        reply = wait_for(asked, what="the routing from the router endpoint")
        routes = [0] * self.ports  # an output without an input is left out of the block
        for line in reply.split("VIDEO OUTPUT ROUTING:\n", 1)[-1].split("\n\n", 1)[0].splitlines():
            output, _, input_ = line.partition(" ")
            if output.isdigit() and input_.isdigit():
                routes[int(output)] = int(input_) + 1
        return routes

    def wait_board(self, expected=None):
        """Waits until the last route frame at the matrix board is expected, else the live map."""
        expected = expected or self.live_routes()
        self.matrix.wait_last(expected, "the matrix board to get %s" % expected)

    def wait_file(self, absolute, check, what, encoding="latin-1"):
        """Waits until check(text of the file) holds (stores land on their own schedule);
        returns the text."""
        def landed():
            text = self.read_file(absolute, encoding)
            return (text,) if check(text) else None
        return wait_for(landed, what=what)[0]

    def router_block(self, header, lines):
        """One block on the router protocol endpoint (TCP 9990); what followed its ACK, or
        None when it was refused."""
        with socket.create_connection(("127.0.0.1", 9990), timeout=10) as s:
            body = "".join(line + "\n" for line in lines)
            s.sendall(("%s\n%s\n" % (header, body)).encode("utf-8"))
            seen = b""
            while True:
                chunk = s.recv(65536)
                if not chunk or b"NAK\n" in seen + chunk:
                    return None
                seen += chunk
                at = seen.find(b"\nACK\n")
                if at >= 0 and (lines or seen.find(b"\n\n", at + 5) >= 0):
                    return seen[at + 5:].decode("utf-8", "replace")

    def router_labels(self, header):
        """The captions router clients are shown: {1-based port: text}."""
        reply = self.router_block(header, []) or ""
        labels = {}
        for line in reply.split(header + "\n", 1)[-1].split("\n\n", 1)[0].splitlines():
            number, _, text = line.partition(" ")
            if number.isdigit():
                labels[int(number) + 1] = text
        return labels

    def read_file(self, absolute, encoding="latin-1"):
        try:
            with open(self.board.path(absolute), "rb") as f:
                return f.read().decode(encoding)
        except OSError:
            return ""

    def log_tail(self):
        out = []
        for name, path in self.logs.items():
            with open(path, "rb") as f:
                out.append("--- %s ---\n%s" % (name, f.read()[-3000:].decode("latin-1")))
        return "\n".join(out)

    def close(self):
        self.stop_process(self.web)
        self.stop_process(self.unit)
        self.board.close()
