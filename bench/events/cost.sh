#!/bin/sh
# bench/events/cost.sh [build-dir] [cost.py options]: the event log's cost on the
# unit's command paths, the log on beside log/size=0 (see cost.py).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-bench}" && pwd)
[ $# -gt 0 ] && shift
exec /usr/bin/python3 "$here/cost.py" --build "$build" "$@"
