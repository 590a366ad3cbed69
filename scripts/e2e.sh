#!/usr/bin/env bash
# Runs the end-to-end tests: the real program under a virtual display, driven
# through WebKit's WebDriver server. Extra arguments go to node's test runner
# (e.g. a single test file).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CORVANE_BIN="${CORVANE_BIN:-$root/build/release/src/shell/corvane}"
# Screenshots of the main screens are kept as test artifacts.
export CORVANE_E2E_SHOTS="${CORVANE_E2E_SHOTS:-$root/build/e2e-shots}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CACHE_HOME="$scratch/.cache" TMPDIR="${TMPDIR:-/tmp}"
# Driven pages keep compositing (see the program's window setup); under the
# virtual display WebKit would paint them through software GL, whose painting
# thread has crashed a page now and then (a SkiaGPUWorker segfault in the
# kernel log, a "page crash or hang" for the driver). They paint on the CPU.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
cd "$root/tests/e2e"
if (($# == 0)); then set -- .; fi
# A test that hangs fails after five minutes; the whole run ends after forty.
timeout -k 30 2400 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-timeout=300000 --test-force-exit \
  --test-reporter=spec "$@" 2>&1 |
  grep --line-buffered -v -E "^dbus-daemon\[|SpiRegistry daemon"
exit "${PIPESTATUS[0]}"
