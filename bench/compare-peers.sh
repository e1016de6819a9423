#!/usr/bin/env bash
# Times metrovo-scan (one fixed range and the automatic range), `aubio tempo` and
# `soundstretch -bpm` on the same generated 10-minute track, in one run, and prints each tool's
# seconds, its speed against real time and its ratio to ours in one range.
#   bench/compare-peers.sh            (RUNS=5 for more runs per tool, TRACK=x.wav for another WAV)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
build_targets metrovo-scan make_track

scan=$build/tools/scan/metrovo-scan
track=${TRACK:-$build/bench/track-10min.wav}
if [ ! -f "$track" ]; then
  echo "generating $track ..." >&2
  "$build/bench/make-track" "$track" 600 124
fi
seconds_of_audio=$(python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(w.getnframes() / w.getframerate())' "$track")

run_output=$(mktemp)
trap 'rm -f "$run_output"' EXIT

names=() times=() tempi=()
measure() {  # name, how to read its tempo from the output, command...
  local name=$1 pick=$2
  shift 2
  if ! command -v "$1" >/dev/null; then
    echo "$name: $1 not installed (scripts/install-deps.sh installs it)" >&2
    return
  fi
  names+=("$name")
  times+=("$(best_of "$@")")
  tempi+=("$(eval "$pick" <"$run_output")")
}

measure "metrovo-scan" "cut -f1" "$scan" --range 75..150 "$track"
measure "metrovo-scan auto" "cut -f1" "$scan" "$track"
measure "aubio tempo" "tail -n 1" aubio tempo "$track"
measure "soundstretch -bpm" "sed -n 's/^Detected BPM rate //p'" soundstretch "$track" -bpm

printf 'track: %s, %.1f s of audio, best of %d runs each\n' "$track" "$seconds_of_audio" "$runs"
printf '%-20s %9s %13s %16s   %s\n' tool seconds "x real time" "x metrovo-scan" tempo
for i in "${!names[@]}"; do
  awk -v n="${names[$i]}" -v t="${times[$i]}" -v a="$seconds_of_audio" -v ref="${times[0]}" -v tempo="${tempi[$i]}" \
    'BEGIN { printf "%-20s %9.3f %13.0f %16.2f   %s\n", n, t, a / t, t / ref, tempo }'
done
