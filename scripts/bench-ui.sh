#!/usr/bin/env bash
# Runs the interface benchmarks (bench/ui) in the desktop program under a
# virtual display, against fakes on loopback. BENCH_QUICK=1 for a single short
# pass.
set -euo pipefail
exec bash "$(dirname "${BASH_SOURCE[0]}")/run-display-benches.sh" ui models_bench chat_bench files_bench editor_bench
