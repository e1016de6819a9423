#!/usr/bin/env bash
# Fails, listing what differs, when a C++ source of the tree is not as .clang-format has it.
#   scripts/check-format.sh            every tracked .cpp and .h
#   scripts/check-format.sh FILE...    only these
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] && exit 0
clang-format --dry-run --Werror "${files[@]}"
