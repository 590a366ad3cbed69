#!/usr/bin/env bash
# Installs every system package the build, the application and the tests need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format git
  # core libraries
  nlohmann-json3-dev libfmt-dev libyaml-dev libcurl4-openssl-dev
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libbrotli-dev libsodium-dev
  # desktop shell; xdg-open hands links, files and folders to the desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev xdg-utils
  # the sandbox of runs nobody approved
  bubblewrap libseccomp-dev
  # end-to-end tests of the desktop program
  webkit2gtk-driver xdotool xclip dbus dbus-x11 fonts-dejavu-core
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth python3 python3-venv python3-pip ca-certificates
  # the sandbox tests reach for an agent and a bus
  openssh-client
  # zip fixtures and disk images (7zz), download and extraction benchmarks
  7zip zip unzip curl
  # fuzzing: libFuzzer comes with clang (16 is the oldest that compiles std::expected);
  # llvm-16 holds the symbolizer that names functions in the fuzzers' reports
  clang-16 libclang-rt-16-dev llvm-16
)
# The interface build needs Node.js with npm; a machine that already has both
# (from any source) keeps them.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Interface and end-to-end test packages come from the committed lock files;
# a folder whose packages match its lock file is left alone.
for dir in ui tests/e2e; do
  lock="$here/$dir/package-lock.json"
  [[ -f "$lock" ]] || continue
  stamp="$here/$dir/node_modules/.corvane-lock"
  if [[ -f "$stamp" ]] && cmp -s "$lock" "$stamp"; then continue; fi
  (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$lock" "$stamp"
done
