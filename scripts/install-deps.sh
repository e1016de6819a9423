#!/usr/bin/env bash
# Installs the Debian 12 packages that one use of the tree needs, and only what is missing:
#   scripts/install-deps.sh run      building and running Metrovo (scripts/run.sh)
#   scripts/install-deps.sh package  that, and building the Debian package (scripts/package.sh)
#   scripts/install-deps.sh test     everything the test run needs (scripts/test.sh)
set -euo pipefail

run=(
  # build
  g++ cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libpulse-dev libsndfile1-dev libsoxr-dev libavformat-dev libavcodec-dev libavutil-dev libtag1-dev
  # the scanner's pictures of tracks, as PNG
  libpng-dev
  # the live outputs: OSC over UDP, and MIDI clock as a JACK client
  liblo-dev libjack-jackd2-dev
)
package=(
  "${run[@]}"
  # cpack's Debian generator: dpkg-shlibdeps for the dependencies, file to find the binaries
  dpkg-dev file
)
test=(
  "${package[@]}"
  # tests and benchmarks; the format check
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # a real X server, both sound servers desktops run and the accessibility bus for end-to-end runs
  xvfb x11-utils xdotool imagemagick pulseaudio pulseaudio-utils pipewire wireplumber pipewire-pulse
  dbus dbus-x11 at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0 python3-xlib fonts-dejavu-core
  # the outputs' receivers: a private jackd with the dummy backend and its MIDI dump; oscdump by hand
  jackd2 liblo-tools
  # a Wayland compositor inside the X server, and the toolkit's Wayland platform
  weston qt6-wayland
  # the Debian package's checks
  desktop-file-utils appstream lintian man-db
  # encoders the scanner's tests and benchmarks make every format with
  ffmpeg flac lame vorbis-tools opus-tools sox
  # the speech synthesiser whose speech the scanner's tests read as no tempo
  espeak-ng
  # peers the benchmark compares against; qm-dsp's beat tracker is driven by bench/qm-beats
  aubio-tools soundstretch libqm-dsp-dev
  # the readers the tag tests check the written tempo with
  python3-mutagen id3v2
)

case ${1:-} in
  run) packages=("${run[@]}") ;;
  package) packages=("${package[@]}") ;;
  test) packages=("${test[@]}") ;;
  *) echo "usage: scripts/install-deps.sh run|package|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
  --no-install-recommends "${missing[@]}" </dev/null
