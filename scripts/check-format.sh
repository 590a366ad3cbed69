#!/usr/bin/env bash
# Fails when a C++ source does not follow .clang-format, or the interface has
# a lint finding or differs from Prettier's formatting (scripts/format.sh fixes
# the formatting).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -v '^build/')
if ((${#sources[@]})); then
  clang-format --dry-run --Werror "${sources[@]}"
fi
echo "format check: ${#sources[@]} files ok"
cd ui
npx --no-install eslint --max-warnings 0 .
npx --no-install prettier --check --log-level warn .
echo "interface check: lint and formatting ok"
