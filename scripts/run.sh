#!/usr/bin/env bash
# Installs what is missing, builds, and starts Metrovo on the desktop's default recording source.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
exec build/default/app/metrovo
