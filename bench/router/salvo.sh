#!/bin/sh
# bench/router/salvo.sh [build-dir] [seconds]: starts the simulator at 160 ports in
# its own network and IPC namespace, sends 160-line routing salvos on TCP 9990 back
# to back for the given seconds (default 20), and counts the route frames the matrix
# board got that hold part of a salvo. Each salvo makes every output show one input
# or input n show on output n, so any other frame is a salvo cut in two.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
seconds=${2:-20}
if [ "${MX_IN_BENCH_NS:-}" != 1 ]; then
  export MX_IN_BENCH_NS=1
  exec "$here/../../tests/nsrun" "$0" "$build" "$seconds"
fi
root=$(mktemp -d)
QT_QPA_PLATFORM=offscreen "$build/bin/mxsim" --root "$root/board" --ports 160 --no-web >"$root/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$root"' EXIT
for _ in $(seq 100); do
  grep -q "t0 " "$root/sim.log" 2>/dev/null && break
  sleep 0.1
done
/usr/bin/python3 - "$seconds" <<'PY'
import socket, sys, time
s = socket.create_connection(("127.0.0.1", 9990), timeout=10)
buf = b""
while b"END PRELUDE:\n\n" not in buf:
    buf += s.recv(65536)
end, n = time.monotonic() + float(sys.argv[1]), 0
while time.monotonic() < end:
    lines = b"".join(b"%d %d\n" % (j, j if n % 3 == 0 else n % 7 + 1) for j in range(160))
    s.sendall(b"VIDEO OUTPUT ROUTING:\n" + lines + b"\n")
    buf = b""
    while buf.count(b"\n\n") < 2:  # ACK and its echo
        buf += s.recv(65536)
    n += 1
print("salvos sent:", n)
PY
sleep 1
/usr/bin/python3 - "$root/sim.log" <<'PY'
import re, sys
frames = torn = 0
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"F00C0000([0-9A-F]{640})", line)
    if not m:
        continue
    frames += 1
    v = [int(m.group(1)[i:i + 4], 16) for i in range(0, 640, 4)]
    torn += not (len(set(v)) == 1 or v == list(range(160)))
print("route frames (each commit writes two):", frames, "with part of a salvo:", torn)
PY
