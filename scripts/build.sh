#!/usr/bin/env bash
# Configures and builds one flavour: scripts/build.sh [release|asan]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flavour="${1:-release}"
jobs="$(nproc)"

case "$flavour" in
  release)
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    ;;
  asan)
    cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF -DCORVANE_BUILD_SHELL=OFF >/dev/null
    ;;
  *)
    echo "unknown flavour: $flavour" >&2
    exit 2
    ;;
esac
cmake --build "$root/build/$flavour" -j "$jobs"
