#!/usr/bin/env bash
# Builds the Debian package from the tree: build/default/metrovo_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
(cd build/default && cpack -G DEB >/dev/null)
ls build/default/metrovo_*_amd64.deb
