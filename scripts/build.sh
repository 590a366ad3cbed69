#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh [release|asan]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
jobs="$(nproc)"
# Line tables (functions, files and lines for backtraces, profiles and
# sanitizer reports) compile about a third faster than full debug information.
case "$flavour" in
  release)
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
    ;;
  asan)
    cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
      -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_SHELL=OFF >/dev/null
    ;;
  *)
    echo "unknown flavour: $flavour" >&2
    exit 2
    ;;
esac
cmake --build "$root/build/$flavour" -j "$jobs"
