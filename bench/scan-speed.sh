#!/usr/bin/env bash
# Speed of metrovo-scan on 30 s clips, one process per clip on one core, process start included:
# seconds of audio per second of wall time, for one fixed range and for the automatic range.
#   bench/scan-speed.sh            (CLIPS=20 clips, RUNS=3 runs each, best run kept)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
build_targets metrovo-scan make_track
scan=$build/tools/scan/metrovo-scan
clips=${CLIPS:-20}
dir=$build/bench/clips-30s
mkdir -p "$dir"
for i in $(seq "$clips"); do
  f=$dir/clip-$i.wav
  [ -f "$f" ] || "$build/bench/make-track" "$f" 30 $((70 + i * 7))
done

scan_clips() {  # range
  for f in "$dir"/clip-*.wav; do
    taskset -c 0 "$scan" --range "$1" "$f"
  done
}

for range in 75..150 auto; do
  best=$(best_of scan_clips "$range")
  awk -v m="$range" -v t="$best" -v n="$clips" 'BEGIN { printf "--range %-8s %3d clips of 30 s in %.3f s: %5.0f x real time\n", m, n, t, n * 30 / t }'
done
