#pragma once

// A stand-in Python for pip installs: `python3.12`, `python3.11` and `python3` in a folder
// put first on PATH. Its `-m venv <dir>` fails for a folder named "*novenv*",
// makes an environment without interpreter for "*nopython*", and otherwise
// makes `<dir>/bin/python3`, another stand-in whose `-m pip install <requirement>` acts on the
// requirement:
//   scripts=a,b   writes console scripts a and b into the environment's bin
//   fail...       prints to standard error and exits with 2
//   killed...     ends by a signal
//   slow...       prints "started" and sleeps (for cancellation)
//   anything else installs nothing.
// `-c "import <module>"` succeeds for modules whose name begins with
// "present".

#include "common/env.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "services/models/store_fixture.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::test {

inline constexpr const char* kFakeVenvPython = R"(#!/bin/sh
bin=$(dirname "$0")
if [ "$1" = "-c" ]; then
  case "$2" in "import sys"|"import present"*) exit 0;; esac
  exit 1
fi
if [ "$1" = "-m" ] && [ "$2" = "pip" ] && [ "$3" = "install" ]; then
  echo "Collecting $4"
  case "$4" in
    fail*) echo "ERROR: No matching distribution found for $4" >&2; exit 2;;
    killed*) kill -9 $$;;
    slow*) echo started; sleep 30;;
    scripts=*)
      for s in $(echo "${4#scripts=}" | tr ',' ' '); do
        printf '#!/bin/sh\necho "%s $*"\n' "$s" > "$bin/$s"; chmod 755 "$bin/$s"
      done;;
  esac
  echo "Successfully installed $4"
  exit 0
fi
exit 1
)";

// The machine-wide stand-in; "@VENV_PYTHON@" becomes the environment one.
inline constexpr const char* kFakeGlobalPython = R"(#!/bin/sh
if [ "$1" = "-c" ]; then exit 0; fi
if [ "$1" = "-m" ] && [ "$2" = "venv" ]; then
  case "$3" in
    *novenv*) echo 'venv broke' >&2; exit 3;;
    *nopython*) mkdir -p "$3/bin"; exit 0;;
  esac
  mkdir -p "$3/bin" && cp '@VENV_PYTHON@' "$3/bin/python3" && echo "created $3"
  exit $?
fi
exit 1
)";

// Writes the stand-ins into `dir` and puts `dir` first on PATH.
inline void install_fake_python(const std::filesystem::path& dir) {
  const auto venv_python = write_file(dir / "venv-python", kFakeVenvPython, true);
  std::string global = kFakeGlobalPython;
  global.replace(global.find("@VENV_PYTHON@"), 13, venv_python.string());
  // Shadows the machine's own interpreters for the versions tests use.
  for (const char* name : {"python3.12", "python3.11", "python3"}) {
    write_file(dir / name, global, true);
  }
  env::set("PATH", dir.string() + ":/usr/bin:/bin");
}

// The machine's own Python when it takes -P (3.11 and later); nothing else.
inline std::optional<std::filesystem::path> real_python() {
  const std::filesystem::path python = "/usr/bin/python3";
  auto probe = process::run({.program = python.string(), .args = {"-P", "-c", ""}});
  if (!probe || probe->exit_code != 0) return std::nullopt;
  return python;
}

// Makes a real virtual environment (no pip) of `real_python()` in `dir`;
// answers its site-packages folder, nothing when there is no such Python.
inline std::optional<std::filesystem::path> make_real_venv(const std::filesystem::path& dir) {
  const auto python = real_python();
  if (!python) return std::nullopt;
  auto made = process::run(
      {.program = python->string(), .args = {"-m", "venv", "--without-pip", dir.string()}});
  if (!made || made->exit_code != 0) return std::nullopt;
  auto site =
      process::run({.program = (dir / "bin/python3").string(),
                    .args = {"-c", "import sysconfig; print(sysconfig.get_path('purelib'))"}});
  if (!site || site->exit_code != 0) return std::nullopt;
  return std::filesystem::path(std::string(text::trim(site->stdout_bytes)));
}

}  // namespace corvane::test
