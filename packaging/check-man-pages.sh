#!/usr/bin/env bash
# Checks the configured manual pages as man shows them: PAGE [PAGE...]. Each must render without a
# hole where a name was lost (a comma or full stop after a space, as in "takes ,"), and the
# program's page must name both ways of recording what the computer plays.
set -euo pipefail
status=0
for page in "$@"; do
  text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
  if holes=$(grep -nE '[[:alnum:]] +[,.;:]( |$)' <<<"$text"); then
    echo "$page: a phrase with a hole:"
    echo "$holes"
    status=1
  fi
  if [[ $(basename "$page") == metrovo.1 ]]; then
    for name in '@DEFAULT_MONITOR@' 'PULSE_SOURCE=$(pactl get-default-sink).monitor'; do
      grep -qF -- "$name" <<<"$text" || { echo "$page: $name is missing"; status=1; }
    done
  fi
done
exit $status
