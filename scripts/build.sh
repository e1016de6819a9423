#!/usr/bin/env bash
# Configures and builds one preset (default, asan-ubsan or tsan).
# METROVO_WERROR=ON (as the test run sets it) turns warnings into errors; a user's build only warns.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR="${METROVO_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset"
