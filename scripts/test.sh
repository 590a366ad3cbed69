#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the format check, the
# whole suite, and the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$SECONDS
step() { echo "== $1 ($((SECONDS - start)) s)"; }

step "dependencies"
bash scripts/install-deps.sh
bash scripts/check-format.sh

step "interface tests"
# The interface's unit and component tests.
# One worker per core: vitest leaves one core to itself by default, which on
# two cores halves the run.
(cd ui && npx --no-install vitest run --maxWorkers="$(nproc)")

step "release build and tests"
bash scripts/build.sh release
ctest --test-dir build/release --output-on-failure -j "$(nproc)"
step "fuzzing"
bash scripts/fuzz.sh

step "end to end"
# The desktop program end to end, under a virtual display.
bash scripts/e2e.sh

step "sanitizer build and tests"
bash scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

step "benchmarks"
# The benchmarks must keep building and running; their numbers are read by hand.
BENCH_QUICK=1 build/release/bench/corvane_bench --benchmark_min_time=0.01 >/dev/null
BENCH_QUICK=1 bash scripts/bench-shell.sh >/dev/null
BENCH_QUICK=1 bash scripts/bench-ui.sh >/dev/null
(cd ui && npx --no-install vitest bench --run >/dev/null)
step "done"
