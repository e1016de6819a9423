#!/usr/bin/env bash
# Runs a private sound server in DIR, in the foreground, for at most LIFETIME seconds (default 300):
# clients reach it at unix:DIR/pulse-native, and its default source is the pipe DIR/mic.fifo
# (44100 Hz, s16le, mono) that a test writes into. Stop it by killing the server process.
set -euo pipefail
dir=${1:?usage: private-pulse.sh DIR [LIFETIME]}
lifetime=${2:-300}
chmod 700 "$dir"
cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse-native
load-module module-pipe-source source_name=fifo_in file=$dir/mic.fifo format=s16le rate=44100 channels=1
set-default-source fifo_in
EOF
# The pipe module creates the FIFO itself and fails if it exists.
rm -f "$dir/mic.fifo"
export XDG_RUNTIME_DIR=$dir HOME=$dir
# Not the caller's output: a server left behind by a crashed test must not keep its pipes open.
exec </dev/null >"$dir/server.out" 2>&1
exec timeout -s KILL "$lifetime" pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no --log-target="file:$dir/server.log" --realtime=no --high-priority=no
