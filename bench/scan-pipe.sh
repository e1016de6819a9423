#!/usr/bin/env bash
# metrovo-scan reading a file through a pipe against reading it by name, for files of about 50 MB
# in WAV, FLAC, MP3 and M4A (AAC, index first, as a file meant for streaming is written): the
# time of `cat FILE | metrovo-scan -` over that of `metrovo-scan FILE`, measured in the same run,
# the runs of the two alternating. A pipe is decoded as it streams in, so the ratio stays near 1.
#   bench/scan-pipe.sh            (RUNS=3 runs each, best run kept)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
build_targets metrovo-scan make_track
scan=$build/tools/scan/metrovo-scan
dir=$build/bench/pipe-50mb
mkdir -p "$dir"

# Lengths that make each file about 50 MB: 176 400 bytes a second as WAV, about 41 % of that as
# FLAC, 320 kbit/s as MP3, 256 kbit/s as AAC.
encode() {  # name seconds command...
  local out=$dir/$1 seconds=$2
  shift 2
  [ -f "$out" ] && return
  [ -f "$dir/track-$seconds.wav" ] || "$build/bench/make-track" "$dir/track-$seconds.wav" "$seconds" 124
  "$@" "$dir/track-$seconds.wav" "$out.part"
  mv "$out.part" "$out"
}
encode track.wav 297 cp
encode track.flac 720 sh -c 'flac --silent -f -o "$1" "$0"'
encode track.mp3 1250 sh -c 'lame --quiet -b 320 "$0" "$1"'
encode track.m4a 1560 sh -c 'ffmpeg -nostdin -v error -y -i "$0" -c:a aac -b:a 256k -movflags +faststart -f mp4 "$1"'

seconds() {  # command...
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

for f in track.wav track.flac track.mp3 track.m4a; do
  file=$dir/$f
  named="" piped=""
  for _ in $(seq "$runs"); do
    named=$(smaller "$(seconds "$scan" "$file")" "$named")
    piped=$(smaller "$(seconds sh -c 'cat "$1" | "$2" -' sh "$file" "$scan")" "$piped")
  done
  awk -v f="$f" -v mb="$(stat -c %s "$file")" -v n="$named" -v p="$piped" 'BEGIN {
    printf "%-10s %5.1f MB   named %6.3f s   piped %6.3f s   piped/named %.2f (target <= 1.30)\n",
      f, mb / 1e6, n, p, p / n }'
done
