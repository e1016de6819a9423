#!/usr/bin/env bash
# The running program's CPU use at two window sizes, recording a generated track in real time.
#   bench/cpu-use.sh [SECONDS]   (default 60 s per size)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target metrovo make_track >/dev/null
exec timeout 600 dbus-run-session -- /usr/bin/python3 bench/cpu_use.py "$build/app/metrovo" "$build/bench/make-track" "${1:-60}"
