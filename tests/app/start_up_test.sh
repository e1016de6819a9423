#!/usr/bin/env bash
# The real program's answers before any window: --help and --version, mistakes on the command line,
# and displays that are named but cannot be opened. No display is reachable here at all, so an
# exit status of 2 also shows that the options were read before the display was looked for.
# METROVO is the program.
set -uo pipefail
metrovo=${1:?usage: start_up_test.sh METROVO}
out=$(mktemp)
err=$(mktemp)
rt=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$rt"' EXIT
failures=0

# run NAME STATUS STDERR_LINES PATTERN ENV... -- ARGS...: PATTERN must be found on stderr when
# STDERR_LINES is 1, on stdout when it is 0.
run() {
  local name=$1 want=$2 lines=$3 pattern=$4
  shift 4
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$rt" "${envs[@]}" \
    timeout 30 "$metrovo" "$@" </dev/null >"$out" 2>"$err"
  local rc=$?
  local got_lines
  got_lines=$(wc -l <"$err")
  local where=$err
  [ "$lines" -eq 0 ] && where=$out
  if [ "$rc" -ne "$want" ] || [ "$got_lines" -ne "$lines" ] || ! grep -qe "$pattern" "$where"; then
    echo "FAIL $name: status $rc (want $want), $got_lines stderr lines (want $lines)"
    sed 's/^/  stdout: /' "$out"
    sed 's/^/  stderr: /' "$err"
    failures=$((failures + 1))
  else
    echo "ok   $name: $(head -n1 "$where")"
  fi
}

run help 0 0 '--beat-offset' -- --help
run help_after_options 0 0 '--osc HOST:PORT' -- --midi-clock --help
run version 0 0 '^metrovo [0-9]' -- --version
run unknown_option 2 1 "'--bogus'" -- --bogus
run unknown_short 2 1 "'-x'" -- -x
run stray_argument 2 1 "'song.wav'" -- song.wav
run osc_without_value 2 1 "'--osc'" -- --osc
run osc_no_port 2 1 "'localhost'" -- --osc localhost
run osc_port_zero 2 1 "'127.0.0.1:0'" -- --osc 127.0.0.1:0
run osc_port_too_big 2 1 "'127.0.0.1:65536'" -- --osc=127.0.0.1:65536
run offset_not_a_number 2 1 "'5ms'" -- --beat-offset 5ms
run offset_too_large 2 1 "'1001'" -- --beat-offset=1001
run offset_empty 2 1 "'--beat-offset'" -- --beat-offset=
run flag_with_value 2 1 "'--midi-clock'" -- --midi-clock=yes
run x_display_not_there 1 1 'cannot open a display (DISPLAY=:99' DISPLAY=:99 --
run wayland_display_not_there 1 1 'WAYLAND_DISPLAY=nonexist' WAYLAND_DISPLAY=nonexist --
run wayland_platform_not_there 1 1 'WAYLAND_DISPLAY=nonexist' WAYLAND_DISPLAY=nonexist QT_QPA_PLATFORM=wayland --

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
