#!/bin/sh
# The development set's runner on three generated clips and one of silence: the set's recipe
# (gen, labels.tsv, clips/) as the runner reads it, metrovo-scan's JSON lines as it parses them,
# and its tables: Acc1/Acc2 per part, kind and range, no tempo, and Acc1 by confidence.
#   devset_smoke.sh GEN SCAN RUNNER
set -eu
gen=$1 scan=$2 runner=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/clips"
timeout 60 "$gen" "$dir/clips/a.wav" click thump 120 20 5
timeout 60 "$gen" "$dir/clips/b.wav" pattern rock 110 20 6
timeout 60 "$gen" "$dir/clips/c.wav" pattern waltz 150 20 7
timeout 60 /usr/bin/python3 -c 'import sys, wave
w = wave.open(sys.argv[1], "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(bytes(2 * 44100 * 8)); w.close()' "$dir/clips/none-silence-8.wav"
printf 'name\tkind\tpart\tbpm\tsource\tdetail\n' >"$dir/labels.tsv"
printf 'a\tclick\tdev\t120.000\ta\tthump\nb\tpattern\theld\t110.000\tb\trock\nc\tpattern\theld\t150.000\tc\twaltz\n' \
  >>"$dir/labels.tsv"
printf 'none-silence-8\tnone\tdev\t0.000\tnone-silence-8\t8 s\n' >>"$dir/labels.tsv"
# The waltz reads 99.4 in 50..100, two thirds of its tempo: a miss even at x2, x3, 1/2 and 1/3.
cat >"$dir/expected" <<'TABLE'
development part: Acc1 / Acc2 in %
kind       clips       50..100       75..150      100..200      150..300          auto
click          1       0 / 100     100 / 100     100 / 100       0 / 100     100 / 100
all            1       0 / 100     100 / 100     100 / 100       0 / 100     100 / 100

held-out part: Acc1 / Acc2 in %
kind       clips       50..100       75..150      100..200      150..300          auto
pattern        2       0 /  50     100 / 100     100 / 100       0 / 100     100 / 100
all            2       0 /  50     100 / 100     100 / 100       0 / 100     100 / 100

development part: read as no tempo, in %
  without a beat (should be 100): silence 1/1 100.0  all 1/1 100.0
  music (should be 0): click 0/1 0.0  all 0/1 0.0

held-out part: read as no tempo, in %
  music (should be 0): pattern 0/2 0.0  all 0/2 0.0

auto's Acc1 by confidence (music read with a tempo)
part              0.0..0.6        0.6..0.8        0.8..0.9        0.9..1.0
dev                      -    100 % of   1               -               -
held                     -    100 % of   1               -    100 % of   1

TABLE
timeout 60 /usr/bin/python3 "$runner" --set "$dir" --scan "$scan" --jobs 2 --list >"$dir/got"
diff -u "$dir/expected" "$dir/got"
