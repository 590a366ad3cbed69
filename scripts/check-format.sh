#!/usr/bin/env bash
# Fails when a C++ source does not follow .clang-format.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -v '^build/')
if ((${#sources[@]})); then
  clang-format --dry-run --Werror "${sources[@]}"
fi
echo "format check: ${#sources[@]} files ok"
