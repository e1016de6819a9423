#!/usr/bin/env bash
# Cost of --write-tags over a library: 500 files of 30 s in every format the scanner reads, mixed,
# with a folder of files other programs wrote badly or unusually among them (WAV and AIFF written
# through a pipe or cut short, FLAC and Ogg comments that are not UTF-8, an old COVERART, an
# ID3v2.4 tag with plain frame sizes, a FLAC with ID3v2.3 in front or a block one byte too long,
# a hard-linked file, a FIFO with an audio name); scanned with --jobs 8 without tags, then tagged
# (a fresh copy each run), then tagged again with nothing left to write. Prints the times and
# their ratios, all measured in this run, and the counts of the files left alone by reason.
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
# The odd files, each from a track with a tempo, so that the scan reaches the writer.
odd=$master/odd
tool=$PWD/tests/scan/tag_tool.py
if [ ! -d "$odd" ]; then
  mkdir -p "$odd.new"
  src=$root/tracks/track-3.wav
  sox "$src" -t aiff - | cat >"$odd.new/pipe.aiff"
  ffmpeg -v error -i "$src" -f wav - | cat >"$odd.new/pipe.wav"
  sox "$src" "$odd.new/cut.aiff" && truncate -s $(( $(stat -c %s "$odd.new/cut.aiff") * 6 / 10 )) "$odd.new/cut.aiff"
  cp "$src" "$odd.new/cut.wav" && truncate -s $(( $(stat -c %s "$odd.new/cut.wav") * 6 / 10 )) "$odd.new/cut.wav"
  flac --silent -f -o "$odd.new/latin1.flac" "$src"
  "$tool" comments "$odd.new/latin1.flac" 'ARTIST=Mot\xf6rhead' 'EMPTY=' 'no separator' 'TITLE=Song'
  oggenc --quiet -o "$odd.new/latin1.ogg" "$src"
  "$tool" comments "$odd.new/latin1.ogg" 'ARTIST=Mot\xf6rhead' 'TITLE=Song'
  oggenc --quiet -o "$odd.new/coverart.ogg" "$src"
  "$tool" comments "$odd.new/coverart.ogg" 'COVERART=iVBORw0KGgo=' 'TITLE=Song'
  lame --quiet "$src" "$odd.new/plain24.mp3"
  flac --silent -f -o "$odd.new/id3.flac" "$src"
  flac --silent -f -o "$odd.new/longpicture.flac" "$src"
  /usr/bin/python3 - "$odd.new" <<'PY'
import sys
from mutagen.flac import FLAC, Picture
d = sys.argv[1]
def frame(fid, data, plain):
    n = len(data)
    size = n.to_bytes(4, "big") if plain else bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
    return fid + size + b"\0\0" + data
def tag(version, frames):
    n = len(frames)
    return b"ID3" + bytes([version, 0, 0, (n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127]) + frames
# A 2.4 tag a tagger wrote with plain sizes: the PRIV frame's 256 reads as 128, onto a zero byte.
frames = frame(b"TIT2", b"\0Title", True) + frame(b"PRIV", b"owner" + bytes(251), True) + \
    frame(b"TPE1", b"\0Artist", True) + frame(b"APIC", b"\0image/png\0\3\0" + b"Z" * 17587, True) + bytes(64)
p = d + "/plain24.mp3"
audio = open(p, "rb").read()
open(p, "wb").write(tag(4, frames) + audio)
p = d + "/id3.flac"
frames = b"".join(frame(i, b"\0" + t, True) for i, t in ((b"TIT2", b"Title"), (b"TYER", b"1999"), (b"TDAT", b"1503")))
audio = open(p, "rb").read()
open(p, "wb").write(tag(3, frames) + audio)
p = d + "/longpicture.flac"
f = FLAC(p)
pic = Picture()
pic.type, pic.mime, pic.data = 3, "image/png", b"P" * 5000
f.add_picture(pic)
f.save()
b = bytearray(open(p, "rb").read())
pos = 4
while b[pos] & 0x7F != 6:
    pos += 4 + int.from_bytes(b[pos + 1:pos + 4], "big")
b[pos + 3] += 1
open(p, "wb").write(bytes(b))
PY
  lame --quiet "$src" "$odd.new/linked.mp3"
  mkdir -p "$odd.new/playlist" && ln "$odd.new/linked.mp3" "$odd.new/playlist/linked.mp3"
  mkfifo "$odd.new/fifo.wav"
  mv "$odd.new" "$odd"
fi

mapfile -d '' library < <(find "$master" -path "$odd" -prune -o -type f -print0 | sort -z | head -z -n "$files")
count=${#library[@]}
bytes=$(du -sb "$master" | cut -f1)

work=$root/work
# cp -a: the hard link and the FIFO stay what they are.
fresh() { rm -rf "$work"; cp -a "$master" "$work"; }
in_work() { local f; for f in "${library[@]}"; do printf '%s\0' "$work/${f#"$master"/}"; done; printf '%s\0' "$work/odd"; }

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
  cp "$root/last.err" "$root/first-run.err"
  t=$(timed tag_run); is_less "$t" "$t_again" && t_again=$t
  summary_again=$(tail -n 1 "$root/last.err")
done
rm -rf "$work"

echo "library: $count files of 30 s, $(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }'), formats: ${formats[*]}"
echo "odd files among them: $(find "$odd" -type f | wc -l) (and a FIFO), one of them with a second name"
echo "first tagging run: ${summary_first#metrovo-scan: }"
echo "the first run's lines on files not written, by reason:"
grep -v -e ' written, ' "$root/first-run.err" | sed -e 's/^metrovo-scan: [^:]*: //' -e 's/[0-9][0-9.]* s:/N s:/' \
  -e 's/[0-9][0-9]* bytes and the file has [0-9]*/N bytes and the file has M/' | sort | uniq -c | sort -rn
echo "second tagging run: ${summary_again#metrovo-scan: }"
awk -v s="$t_scan" -v t="$t_tag" -v a="$t_again" 'BEGIN {
  printf "scan, --jobs 8:                      %7.2f s\n", s
  printf "scan and write tags, --jobs 8:       %7.2f s   %.2f x the scan\n", t, t / s
  printf "again, nothing left to write:        %7.2f s   %.3f x the first tagging run\n", a, a / t
}'
