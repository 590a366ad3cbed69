#!/usr/bin/env bash
# Runs the desktop program's whole-process benchmarks under a virtual display.
# BENCH_QUICK=1 for a single short pass.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/run-display-benches.sh" shell startup_bench bridge_bench
