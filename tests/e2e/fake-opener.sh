#!/bin/sh
# Stands in for the desktop's opener: records what the program asked to open.
printf '%s\n' "$1" >> "${CORVANE_OPENER_LOG:-/dev/null}"
