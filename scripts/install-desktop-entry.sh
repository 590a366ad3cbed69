#!/usr/bin/env bash
# Registers the program with the desktop for the current user, so that
# "corvane://install/<model>" links start it: scripts/install-desktop-entry.sh PROGRAM
set -euo pipefail
program="$(realpath "$1")"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat > "$apps/corvane.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Corvane
Comment=Work in a project folder with an AI assistant
Exec="$program" %u
Terminal=false
Categories=Development;
MimeType=x-scheme-handler/corvane;
ENTRY
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default corvane.desktop x-scheme-handler/corvane >/dev/null 2>&1 || true
fi
