#!/usr/bin/env bash
# Builds the Debian package from the tree, without the tests: build/package/metrovo_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMETROVO_TESTS=OFF -DMETROVO_BENCH=OFF -DMETROVO_FUZZ=OFF \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="${METROVO_WERROR:-OFF}" >/dev/null
cmake --build build/package
(cd build/package && cpack -G DEB >/dev/null)
ls build/package/metrovo_*_amd64.deb
