#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh release

app="build/release/src/shell/corvane"
if [[ -x "$app" ]]; then
  exec "$app" "$@"
fi
echo "This build has no desktop window yet; drive the core with:"
echo "  build/release/tools/corvane-invoke COMMAND '{...}'"
exec build/release/tools/corvane-invoke storage_path_get
