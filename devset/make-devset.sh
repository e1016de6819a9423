#!/usr/bin/env bash
# Builds metrovo-scan's labelled development set under build/devset (or DIR): installs the Debian
# packages it draws on, compiles its two helpers and runs the recipe, devset/build_set.py.
#   devset/make-devset.sh [DIR]
# Not part of the test run: it takes a few minutes and some 40 MB of packages.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/devset}

# What the recipe needs: the renderers, a General MIDI sound font, the music, sox, mido, and
# espeak-ng for the speech among the clips without a beat.
packages=(fluidsynth timgm6mb-soundfont openttd-openmsx tecnoballz-data hydrogen libopenmpt-dev sox espeak-ng
  python3-mido libsndfile1-dev g++)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

rm -rf "$dir/clips" "$dir/labels.tsv"
mkdir -p "$dir/bin"
c++ -O2 -std=c++20 -I. devset/gen.cpp bench/music.cpp -lsndfile -o "$dir/bin/gen"
c++ -O2 -std=c++20 devset/modrender.cpp -lopenmpt -lsndfile -o "$dir/bin/modrender"
/usr/bin/python3 devset/build_set.py "$dir"
