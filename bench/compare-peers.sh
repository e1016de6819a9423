#!/usr/bin/env bash
# Times metrovo-scan (one fixed range and the automatic range), `aubio tempo` and
# `soundstretch -bpm` in one run: on the same generated 10-minute track, and on the same sets of
# 30 s clips, stereo and mono, with one process a clip, process start included (the way a library is scanned);
# prints each tool's seconds (wall and CPU), its speed against real time and its ratio to ours.
# Last, metrovo-scan's automatic range on 200 clips in one process with --jobs 8 against --jobs 1.
#   bench/compare-peers.sh     (RUNS=5 for more runs per tool, TRACK=x.wav for another WAV,
#                               CLIPS=40 clips of 30 s for the per-clip tables, SET=200 for --jobs,
#                               SCAN=path/to/metrovo-scan for another build, BEFORE=path/to/metrovo-scan
#                               to add that build's automatic range to the per-clip tables, taking turns)
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/timing.sh
build_targets metrovo-scan make_track

scan=${SCAN:-$build/tools/scan/metrovo-scan}  # SCAN=path measures another build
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

# 30 s clips, one process a clip, a set in stereo and the same music in mono. The machine may be
# busy: the tools take turns run by run, and each keeps its best run, in wall time and in CPU time
# (user + system, of the tool's processes).
clips=${CLIPS:-40}
soundstretch_bpm() { soundstretch "$1" -bpm; }
aubio_tempo() { aubio tempo "$1"; }
clip_tools=("metrovo-scan auto" "metrovo-scan 75..150" "soundstretch -bpm" "aubio tempo")
clip_cmds=("$scan" "$scan --range 75..150" soundstretch_bpm aubio_tempo)
if [ -n "${BEFORE:-}" ]; then
  clip_tools+=("before: auto")
  clip_cmds+=("$BEFORE")
fi
for channels in 2 1; do
  if [ "$channels" = 2 ]; then clipdir=$build/bench/clips-30s; kind=stereo; else clipdir=$build/bench/clips-30s-mono; kind=mono; fi
  mkdir -p "$clipdir"
  clip_files=()
  for i in $(seq "$clips"); do
    f=$clipdir/clip-$i.wav
    [ -f "$f" ] || "$build/bench/make-track" "$f" 30 $((70 + i * 7)) "$channels"
    clip_files+=("$f")
  done
  per_clip() {  # tool...: runs it once per clip, the clip last
    local f
    for f in "${clip_files[@]}"; do "$@" "$f" >/dev/null 2>&1; done
  }
  declare -A wall=() cpu=()
  for _ in $(seq "$runs"); do
    for i in "${!clip_tools[@]}"; do
      read -r -a cmd <<<"${clip_cmds[$i]}"
      command -v "${cmd[0]}" >/dev/null || continue
      t0=$EPOCHREALTIME
      c0=$(awk '{ print $14 + $15 + $16 + $17 }' /proc/$$/stat)
      per_clip "${cmd[@]}"
      t=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
      # Children's CPU time of this shell, in clock ticks, before and after.
      c=$(awk -v a="$c0" -v hz="$(getconf CLK_TCK)" '{ printf "%.4f", ($14 + $15 + $16 + $17 - a) / hz }' /proc/$$/stat)
      name=${clip_tools[$i]}
      if [ -z "${wall[$name]:-}" ] || awk -v t="$t" -v b="${wall[$name]}" 'BEGIN { exit !(t < b) }'; then wall[$name]=$t; fi
      if [ -z "${cpu[$name]:-}" ] || awk -v t="$c" -v b="${cpu[$name]}" 'BEGIN { exit !(t < b) }'; then cpu[$name]=$c; fi
    done
  done
  echo
  printf '%d %s clips of 30 s, one process a clip, best of %d runs each\n' "$clips" "$kind" "$runs"
  printf '%-22s %9s %9s %13s %22s\n' tool wall cpu "x real time" "soundstretch / tool"
  for name in "${clip_tools[@]}"; do
    [ -n "${wall[$name]:-}" ] || continue
    awk -v n="$name" -v t="${wall[$name]}" -v c="${cpu[$name]}" -v a="$((clips * 30))" \
      -v sw="${wall["soundstretch -bpm"]:-0}" -v sc="${cpu["soundstretch -bpm"]:-0}" \
      'BEGIN { printf "%-22s %9.3f %9.3f %13.0f %11.2f wall %4.2f cpu\n", n, t, c, a / t, sw / t, (c > 0 ? sc / c : 0) }'
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
done
clipdir=$build/bench/clips-30s
clip_files=()
for i in $(seq "$clips"); do clip_files+=("$clipdir/clip-$i.wav"); done

# Compressed files, 3 minutes of stereo: the scan against the fastest decoder's own time plus the
# engine's (the scan of the same audio as a WAV), each the best of its runs.
long=$build/bench/track-3min.wav
[ -f "$long" ] || "$build/bench/make-track" "$long" 180 124
[ -f "${long%.wav}.mp3" ] || ffmpeg -v error -y -i "$long" -c:a libmp3lame -b:a 192k "${long%.wav}.mp3"
[ -f "${long%.wav}.flac" ] || flac --silent -f -o "${long%.wav}.flac" "$long"
engine=$(best_of "$scan" "$long")
echo
printf '3 minutes of stereo, best of %d runs each; engine: the scan of the same audio as WAV, %.3f s\n' "$runs" "$engine"
printf '%-6s %10s %22s %12s\n' format scan "fastest decoder" "scan / (decoder + engine)"
for ext in mp3 flac; do
  f=${long%.wav}.$ext
  s=$(best_of "$scan" "$f")
  decoder=ffmpeg d=$(best_of ffmpeg -v error -i "$f" -f null -)
  if [ "$ext" = flac ]; then
    t=$(best_of flac --silent -t "$f")
    if awk -v a="$t" -v b="$d" 'BEGIN { exit !(a < b) }'; then decoder="flac -t" d=$t; fi
  fi
  awk -v e="$ext" -v s="$s" -v d="$d" -v n="$decoder" -v g="$engine" \
    'BEGIN { printf "%-6s %10.3f %13.3f %-8s %12.2f\n", e, s, d, n, s / (d + g) }'
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# --jobs 8 against --jobs 1 on one set of clips in one process; the ratio is bounded by the
# cores the rest of the machine leaves free.
set_size=${SET:-200}
set_files=()
for i in $(seq 0 $((set_size - 1))); do set_files+=("${clip_files[$((i % clips))]}"); done
one=$(best_of "$scan" --jobs 1 "${set_files[@]}")
eight=$(best_of "$scan" --jobs 8 "${set_files[@]}")
echo
awk -v n="$set_size" -v a="$one" -v b="$eight" -v c="$(nproc)" \
  'BEGIN { printf "%d clips in one process, %d cores: --jobs 1 %.3f s, --jobs 8 %.3f s: %.2f x\n", n, c, a, b, a / b }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
