#!/usr/bin/env bash
# Installs what is missing, builds, and starts Metrovo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
if [ -x build/default/app/metrovo ]; then
  exec build/default/app/metrovo
fi
# Until the window exists: scan a generated demo track.
exec build/default/tools/scan/metrovo-scan --timeline build/default/demo.wav
