#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Metrovo need.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libpulse-dev libsndfile1-dev libsoxr-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # a real X server, a real sound server and the accessibility bus for end-to-end runs
  xvfb x11-utils xdotool imagemagick pulseaudio pulseaudio-utils
  dbus dbus-x11 at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0 python3-xlib fonts-dejavu-core
  # the Debian package and its checks
  dpkg-dev desktop-file-utils appstream lintian man-db
  # peers the benchmark compares against
  aubio-tools soundstretch
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
