#!/usr/bin/env bash
# Installs what building and running need (and nothing for the tests), builds the program and
# metrovo-scan in build/run (nothing else) and starts the program on the desktop's default
# recording source.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMETROVO_TESTS=OFF -DMETROVO_BENCH=OFF -DMETROVO_FUZZ=OFF >/dev/null
cmake --build build/run --target metrovo metrovo-scan
exec build/run/app/metrovo
