#!/bin/sh
# bench/swp08/measure.sh [build-dir] [changes]: starts the simulator (160 ports) in
# its own network and IPC namespace and runs measure.py against its unit.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
changes=${2:-1000}
if [ "${MX_IN_BENCH_NS:-}" != 1 ]; then
  export MX_IN_BENCH_NS=1
  exec "$here/../../tests/nsrun" "$0" "$build" "$changes"
fi
root=$(mktemp -d)
QT_QPA_PLATFORM=offscreen "$build/bin/mxsim" --root "$root" --ports 160 >"$root/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$root"' EXIT
unit=
for _ in $(seq 100); do
  unit=$(pgrep -P "$sim" -x mxswitch || true)
  [ -n "$unit" ] && grep -q "t0 " "$root/sim.log" 2>/dev/null && break
  sleep 0.1
done
[ -n "$unit" ] || { echo "the unit did not start"; cat "$root/sim.log"; exit 1; }
sleep 1
/usr/bin/python3 "$here/measure.py" "$changes"
