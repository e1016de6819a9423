#!/usr/bin/env bash
# Scores the beats of metrovo-scan, `aubio beat` and qm-dsp's tracker (bench/qm-beats) on every
# clip of music of the development set, in one run: mean F-measure and the median error of the
# hits per kind, for both parts, at the level of each tracker's tempo and as made.
#   bench/compare-beats.sh [SET]     (the set from devset/make-devset.sh, build/devset by default;
#                                     JOBS=4 processes at a time)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
build_targets metrovo-scan qm_beats

set_dir=${1:-build/devset}
if [ ! -f "$set_dir/labels.tsv" ]; then
  echo "no set in $set_dir: build it with devset/make-devset.sh $set_dir" >&2
  exit 1
fi
devset/run-devset.py --beats --set "$set_dir" --scan "$build/tools/scan/metrovo-scan" \
  --qm "$build/bench/qm-beats" --jobs "${JOBS:-4}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
