#!/usr/bin/env bash
# What the live beat outputs (--osc, --midi-clock) add to the program's CPU at 620 x 200, beside a
# bare JACK client on the same private jackd, for each JACK period size (see bench/outputs_cost.py).
#   bench/outputs-cost.sh [SECONDS [--periods 256,1024]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/default
[ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
cmake --build "$build" --target metrovo make_track >/dev/null
seconds=${1:-20}
shift || true
exec timeout 3000 dbus-run-session -- /usr/bin/python3 bench/outputs_cost.py "${METROVO:-$build/app/metrovo}" \
  "$build/bench/make-track" "$seconds" "$@"
