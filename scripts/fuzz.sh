#!/usr/bin/env bash
# Builds the fuzz preset and runs each fuzz target for a bounded time from a copy of its seeds (the
# tag walk, a small one, for half of it), then tag writing on random layouts from a new seed.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 120)
# Fails on any crash, sanitizer report, timeout or memory blow-up; the input that did it is kept
# in build/fuzz/artifacts/<target>/, the whole log in build/fuzz/logs/<target>.log.
# METROVO_TAG_LAYOUT_SEED=N runs the tag layouts from seed N, as printed by a run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
case $seconds in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET]" >&2; exit 2 ;;
esac

cmake --preset fuzz -DCMAKE_COMPILE_WARNING_AS_ERROR="${METROVO_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz

# The leak check at exit misreads the dynamic TLS of a library opened after start (OpenMP, which
# libsoxr brings, through the FFmpeg or the resampler plug-in) under this glibc and crashes its
# own tracer. Without following __tls_get_addr it still scans the threads' stacks, their static
# TLS and the globals.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}

out=build/fuzz
failed=0

# report NAME STATUS LOG DONE WHERE PATTERN: one line for a run that found nothing ("NAME: DONE,
# nothing found"); for one that failed, where it stopped and its log's lines matching PATTERN
# (else its tail), on stderr.
report() {
  local name=$1 status=$2 log=$3 done=$4 where=$5 pattern=$6
  if [ "$status" -eq 0 ]; then
    echo "$name: $done, nothing found"
  else
    echo "$name: FAILED (exit status $status) $where; log $log" >&2
    grep -E -m 20 "$pattern" "$log" >&2 || tail -n 30 "$log" >&2
    failed=1
  fi
}

for target in fuzz_engine fuzz_find_tempo fuzz_scan_input fuzz_tag_fields; do
  seeds=fuzz/corpus/${target#fuzz_}
  corpus=$out/run/$target
  artifacts=$out/artifacts/$target
  log=$out/logs/$target.log
  # The committed seeds stay as they are: the run grows a scratch copy.
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp "$seeds"/* "$corpus"/
  extra=()
  [ -f "fuzz/${target#fuzz_}.dict" ] && extra+=("-dict=fuzz/${target#fuzz_}.dict")
  # The tag walk is a few hundred lines: half the time covers it.
  target_seconds=$seconds
  [ "$target" = fuzz_tag_fields ] && target_seconds=$(((seconds + 1) / 2))

  # One process, one job: the machine is shared. The outer timeout catches a fuzzer that hangs
  # outside an input (its own -timeout covers each input).
  status=0
  timeout -k 10 $((target_seconds + 120)) "$out/fuzz/$target" \
    -max_total_time="$target_seconds" -timeout=30 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  report "$target" "$status" "$log" "${runs:-?} executions in ${target_seconds} s" \
    "after ${runs:-?} executions, inputs in $artifacts/" 'ERROR|runtime error|promise broken|SUMMARY|Test unit written'
done

# Tag writing on random tag layouts (tests/scan/tag_layouts_test.cpp): not a libFuzzer target,
# as each case runs encoders and mutagen; the default build, for a bounded time from a seed of
# its own each run, printed first so that a failure can be run again.
tag_seconds=$seconds
tag_seed=${METROVO_TAG_LAYOUT_SEED:-$(od -An -N3 -tu4 /dev/urandom | tr -d ' ')}
echo "tag layouts: seed $tag_seed (METROVO_TAG_LAYOUT_SEED=$tag_seed runs it again)"
log=$out/logs/tag_layouts.log
cmake --preset default -DCMAKE_COMPILE_WARNING_AS_ERROR="${METROVO_WERROR:-OFF}" >/dev/null
cmake --build build/default --target scan_tag_tests metrovo-scan -j4 >/dev/null
status=0
METROVO_TAG_LAYOUT_SECONDS=$tag_seconds METROVO_TAG_LAYOUT_SEED=$tag_seed \
  timeout -k 10 $((tag_seconds + 300)) build/default/tests/scan/scan_tag_tests \
  --gtest_filter='TempoTagLayouts.RandomLayouts*' >"$log" 2>&1 || status=$?
report "tag layouts" "$status" "$log" "${tag_seconds} s from seed $tag_seed" "from seed $tag_seed" 'Failure|seed|Which is'
exit $failed
