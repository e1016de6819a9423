#!/usr/bin/env bash
# Installs everything the tests need, builds every preset and runs the whole suite, headless.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test

# The format first: it takes seconds, the builds minutes.
scripts/check-format.sh

# The sanitizers stop at the first fault; the suppressions cover only code that is not ours.
# The leak check at exit misreads the dynamic TLS of a library opened after start (OpenMP, which
# libsoxr brings, through the FFmpeg or the resampler plug-in) under this glibc and crashes its
# own tracer. Without following __tls_get_addr it still scans the threads' stacks, their static
# TLS and the globals.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Every build of the test run, the package's included, fails on a warning.
export METROVO_WERROR=ON

jobs=$(nproc)
scripts/build.sh default
ctest --preset default -j "$jobs" -LE known-fault
# Cases of a fault not yet mended: their results are printed for the record, not required.
ctest --preset default -L known-fault || echo "known faults still show (see tests/e2e/CMakeLists.txt)" >&2

scripts/build.sh asan-ubsan
ctest --preset asan-ubsan -j "$jobs" -LE 'e2e|bench'
# One end-to-end case under the sanitizers: the real program with the accessibility bridge on,
# readers walking its window up to and through its exit.
ctest --preset asan-ubsan -R '^e2e\.pulseaudio\.reader$'

scripts/build.sh tsan
ctest --preset tsan -j "$jobs" -L 'capture|app|platform|scan|outputs'

# Fuzz each target for two minutes from a copy of its seeds; any crash fails the run.
scripts/fuzz.sh 120

# The Debian package: built, validated, installed here, used, removed.
scripts/package-test.sh
