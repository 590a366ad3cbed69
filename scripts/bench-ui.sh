#!/usr/bin/env bash
# Runs the interface benchmarks (bench/ui) in the desktop program under a
# virtual display, against fakes on loopback. BENCH_QUICK=1 for a single short
# pass.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CORVANE_BIN="${CORVANE_BIN:-$root/build/release/src/shell/corvane}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CACHE_HOME="$scratch/.cache"
for bench in models_bench chat_bench; do
  timeout -k 30 900 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    node "$root/bench/ui/$bench.mjs" 2>&1 | grep -v -E "^dbus-daemon\[|SpiRegistry daemon"
  status="${PIPESTATUS[0]}"
  if ((status != 0)); then exit "$status"; fi
done
