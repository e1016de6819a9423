#!/usr/bin/env bash
# The program without any display: one line on stderr that names DISPLAY and WAYLAND_DISPLAY, and
# a failure status of its own, not the toolkit's abort. METROVO is the program.
set -uo pipefail
metrovo=${1:?usage: no_display_test.sh METROVO}
err=$(mktemp)
trap 'rm -f "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$metrovo" </dev/null >/dev/null 2>"$err"
rc=$?
cat "$err"
[ "$rc" -ne 0 ] && [ "$rc" -lt 124 ] || { echo "exit status $rc, expected a failure of the program's own"; exit 1; }
[ "$(wc -l <"$err")" -eq 1 ] || { echo "expected one line on stderr"; exit 1; }
grep -q 'no display' "$err" && grep -q 'DISPLAY' "$err" && grep -q 'WAYLAND_DISPLAY' "$err" ||
  { echo "the line does not say that no display was found"; exit 1; }
