#!/usr/bin/env bash
# Rewrites the sources in the project's formatting: C++ with clang-format, the
# interface with Prettier. scripts/check-format.sh checks the same.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.cpp' '*.hpp' | grep -v '^build/')
if ((${#sources[@]})); then
  clang-format -i "${sources[@]}"
fi
(cd ui && npx --no-install prettier --write --log-level warn .)
echo "formatted: ${#sources[@]} C++ files and the interface"
