#!/usr/bin/env bash
# CPU cost of metrovo-scan --beats against the same scan without it, in the same run: the
# generated music-like track, 30 s and 3 min, stereo as written and mixed to mono, on one core.
# CPU time (task-clock) of the best of RUNS runs (default 5) of each, process start included, and
# the instructions callgrind counts for one run of each, which do not depend on the machine's load.
#   bench/beats-cost.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
runs=${RUNS:-5}
build_targets metrovo-scan make_track
scan=$build/tools/scan/metrovo-scan
dir=$build/bench/clips-beats
mkdir -p "$dir"
for seconds in 30 180; do
  stereo=$dir/track-${seconds}s-stereo.wav
  [ -f "$stereo" ] || "$build/bench/make-track" "$stereo" "$seconds" 124
  [ -f "$dir/track-${seconds}s-mono.wav" ] || sox "$stereo" "$dir/track-${seconds}s-mono.wav" remix 1,2
done

# Milliseconds of CPU the best of $runs runs took.
cpu_ms() {
  local best="" t
  for _ in $(seq "$runs"); do
    t=$(perf stat -x, -e task-clock taskset -c 0 "$@" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

# Instructions of one run, in millions.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    awk '/Collected/ { printf "%.1f", $NF / 1e6 }'
}

printf "%-22s %-6s %10s %10s %8s %10s %10s %8s\n" clip format "plain ms" "beats ms" "cost" "plain Mi" "beats Mi" "cost"
for f in "$dir"/track-30s-mono.wav "$dir"/track-30s-stereo.wav "$dir"/track-180s-mono.wav "$dir"/track-180s-stereo.wav; do
  for format in tsv json; do
    plain=$(cpu_ms "$scan" --format "$format" "$f")
    beats=$(cpu_ms "$scan" --beats --format "$format" "$f")
    plainI=$(instructions "$scan" --format "$format" "$f")
    beatsI=$(instructions "$scan" --beats --format "$format" "$f")
    awk -v c="$(basename "$f")" -v fm="$format" -v p="$plain" -v b="$beats" -v pi="$plainI" -v bi="$beatsI" \
      'BEGIN { printf "%-22s %-6s %10.1f %10.1f %+7.1f%% %10.1f %10.1f %+7.1f%%\n", c, fm, p, b, (b / p - 1) * 100, pi, bi, (bi / pi - 1) * 100 }'
  done
done
