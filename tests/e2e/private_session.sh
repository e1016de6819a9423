#!/bin/sh
# Runs a command inside a session bus of its own, with a fresh runtime folder and home that only this
# run uses: the accessibility bus the session starts puts its socket there, so a test reads and
# presses its own window, never another session's of the same user. Both go when the command ends.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/metrovo-session-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/runtime" "$dir/home"
status=0
env -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" dbus-run-session -- "$@" || status=$?
exit "$status"
