#!/usr/bin/env bash
# Cost of --write-tags over a library: 500 files of 30 s in every format the scanner reads, mixed,
# scanned with --jobs 8 without tags, then tagged (a fresh copy each run), then tagged again with
# nothing left to write. Prints the times and their ratios, all measured in this run.
#   bench/tag-library.sh     (FILES=500, RUNS=3 runs each, best run kept)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
build_targets metrovo-scan make_track
scan=$PWD/$build/tools/scan/metrovo-scan
files=${FILES:-500}
root=$PWD/$build/bench/tag-library
mkdir -p "$root/tracks"

# The formats a library holds, as the encoders here make them; MP4 only where the scanner reads it.
formats=(wav aiff flac mp3 ogg opus m4a-aac m4a-alac)
"$build/bench/make-track" "$root/probe.wav" 2 120
ffmpeg -v error -y -i "$root/probe.wav" -c:a aac "$root/probe.m4a"
if ! "$scan" "$root/probe.m4a" >/dev/null 2>&1; then
  echo "note: this scanner does not read MP4 (AAC, ALAC); the library leaves it out"
  formats=(wav aiff flac mp3 ogg opus)
fi
# One copy of the library per mix of formats, kept for the next run.
master=$root/master-$(IFS=-; echo "${formats[*]}")
mkdir -p "$master"

encode() {  # source kind out
  case $2 in
    wav) cp "$1" "$3" ;;
    aiff) ffmpeg -v error -y -i "$1" "$3" ;;
    flac) flac --silent -f -o "$3" "$1" ;;
    mp3) lame --quiet "$1" "$3" ;;
    ogg) oggenc --quiet -o "$3" "$1" ;;
    opus) opusenc --quiet "$1" "$3" ;;
    m4a-aac) ffmpeg -v error -y -i "$1" -c:a aac "$3" ;;
    m4a-alac) ffmpeg -v error -y -i "$1" -c:a alac "$3" ;;
  esac
}
ext() { case $1 in m4a-*) echo m4a ;; *) echo "$1" ;; esac; }

# 25 tracks at tempi from 80 to 176 BPM, each in turn in the next format, until there are $files.
made=0
for i in $(seq 0 $((files - 1))); do
  kind=${formats[$((i % ${#formats[@]}))]}
  out=$master/$(printf 'track-%04d' "$i").$kind.$(ext "$kind")
  [ -f "$out" ] && continue
  t=$((i % 25))
  src=$root/tracks/track-$t.wav
  [ -f "$src" ] || "$build/bench/make-track" "$src" 30 $((80 + t * 4))
  encode "$src" "$kind" "$out" &
  made=$((made + 1))
  [ $((made % 6)) -eq 0 ] && wait
done
wait
mapfile -d '' library < <(find "$master" -type f -print0 | sort -z | head -z -n "$files")
count=${#library[@]}
bytes=$(du -sb "$master" | cut -f1)

work=$root/work
fresh() { rm -rf "$work"; cp -r "$master" "$work"; }
in_work() { local f; for f in "${library[@]}"; do printf '%s\0' "$work/${f#"$master"/}"; done; }

scan_only() { in_work | xargs -0 "$scan" --jobs 8; }
tag_run() { in_work | xargs -0 "$scan" --write-tags --jobs 8; }

timed() {  # command...; prints the wall-clock seconds it took
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>"$root/last.err" || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }'
}
is_less() { awk -v t="$1" -v b="$2" 'BEGIN { exit !(b == "" || t < b) }'; }

# The three runs interleaved, each tagging run on a fresh untagged copy (the copy not timed), so
# that whatever else the machine does weighs on all three alike; the best of each is kept.
t_scan="" t_tag="" t_again=""
for _ in $(seq "$runs"); do
  fresh
  t=$(timed scan_only); is_less "$t" "$t_scan" && t_scan=$t
  t=$(timed tag_run); is_less "$t" "$t_tag" && t_tag=$t
  summary_first=$(tail -n 1 "$root/last.err")
  t=$(timed tag_run); is_less "$t" "$t_again" && t_again=$t
  summary_again=$(tail -n 1 "$root/last.err")
done
rm -rf "$work"

echo "library: $count files of 30 s, $(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }'), formats: ${formats[*]}"
echo "first tagging run: ${summary_first#metrovo-scan: }"
echo "second tagging run: ${summary_again#metrovo-scan: }"
awk -v s="$t_scan" -v t="$t_tag" -v a="$t_again" 'BEGIN {
  printf "scan, --jobs 8:                      %7.2f s\n", s
  printf "scan and write tags, --jobs 8:       %7.2f s   %.2f x the scan\n", t, t / s
  printf "again, nothing left to write:        %7.2f s   %.3f x the first tagging run\n", a, a / t
}'
