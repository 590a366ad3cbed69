#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
bash scripts/build.sh release

app="$root/build/release/src/shell/corvane"
bash scripts/install-desktop-entry.sh "$app"
exec "$app" "$@"
