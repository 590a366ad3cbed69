#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and AddressSanitizer, then
# runs each for a bounded time from its seed corpus: the workflow reader, the
# zip reader and the approval check of shell lines.
#
# Only each target's sources and what they depend on are compiled. clang 16 is
# the oldest clang that compiles libstdc++'s std::expected (it needs
# conditionally trivial special members); it still reports an older concepts
# level, which libstdc++ checks before declaring std::expected, hence the
# override of __cpp_concepts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

cxx="${FUZZ_CXX:-clang++-16}"
# The symbolizer of the same release names the functions in reports and new
# coverage lines.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" && -x /usr/lib/llvm-16/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi
seconds="${FUZZ_SECONDS:-20}"
out="build/fuzz"

flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
       -DJSON_USE_IMPLICIT_CONVERSIONS=0 -Isrc -g -O1 -fsanitize=fuzzer-no-link,address)

# build NAME LIBS SOURCES...: compiles the sources into build/fuzz/NAME.
build() {
  local name="$1" libs="$2"
  shift 2
  local obj="$out/obj-$name" target="$out/$name"
  mkdir -p "$obj"
  # Rebuilt when any source or header changed since the last build.
  if [[ -x "$target" ]] && [[ -z "$(find src tests/fuzz scripts/fuzz.sh -newer "$target" -print -quit)" ]]; then
    return
  fi
  rm -f "$obj"/*.o
  export cxx obj
  printf '%s\n' "$@" |
    xargs -P "$(nproc)" -I{} sh -c '"$cxx" "$@" -c "{}" -o "$obj/$(echo "{}" | tr / _).o"' \
      sh "${flags[@]}"
  # shellcheck disable=SC2086
  "$cxx" -fsanitize=fuzzer,address "$obj"/*.o $libs -lfmt -o "$target"
}

# run NAME CORPUS: new inputs go to the build folder; the committed seeds stay
# as they are.
run() {
  local name="$1" seeds="$2"
  mkdir -p "$out/corpus-$seeds"
  "$out/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/$name-" "$out/corpus-$seeds" "tests/fuzz/corpus/$seeds"
}

build workflow_reader_fuzz "$(pkg-config --libs yaml-0.1 libsodium)" \
  src/common/yaml.cpp src/common/json.cpp src/common/json_reader.cpp src/common/text.cpp \
  src/common/files.cpp src/common/os_error.cpp src/common/uuid.cpp src/common/digest.cpp \
  src/services/workflows/workflow_files.cpp tests/fuzz/workflow_reader_fuzz.cpp
build zip_reader_fuzz "$(pkg-config --libs zlib liblzma libzstd) -lbz2" \
  src/common/zip.cpp src/common/inflate64.cpp src/common/text.cpp src/common/os_error.cpp \
  tests/fuzz/zip_reader_fuzz.cpp

build approval_fuzz "" src/services/tools/command_approval.cpp src/services/tools/approval/*.cpp \
  tests/fuzz/approval_fuzz.cpp

run workflow_reader_fuzz workflow
run zip_reader_fuzz zip
run approval_fuzz approval
