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
# The entry becomes the handler of corvane:// links; it names this clone's
# program, so a moved clone needs this script again.
if ! xdg-mime default corvane.desktop x-scheme-handler/corvane; then
  echo "corvane: could not make corvane.desktop the handler of corvane:// links (xdg-mime, package xdg-utils)" >&2
fi
