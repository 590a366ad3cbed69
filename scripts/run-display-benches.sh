#!/usr/bin/env bash
# Runs whole-program benchmarks under a virtual display, each on a session bus
# of its own: scripts/run-display-benches.sh FOLDER BENCH... (bench/FOLDER/BENCH.mjs).
# BENCH_QUICK=1 for a single short pass. Results go to standard output; what
# went wrong goes to standard error, so that a caller that keeps only the
# errors still sees why a benchmark failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$1"
shift
export CORVANE_BIN="${CORVANE_BIN:-$root/build/release/src/shell/corvane}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CACHE_HOME="$scratch/.cache"
for bench in "$@"; do
  timeout -k 30 900 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    node "$root/bench/$folder/$bench.mjs" 2> >(grep -v -E "^dbus-daemon\[|SpiRegistry daemon" >&2) &&
    status=0 || status=$?
  if ((status != 0)); then exit "$status"; fi
done
