// Installs of Python packages from "pip://" addresses.
#pragma once

#include "common/app_handle.hpp"
#include "common/process.hpp"
#include "services/models/downloads.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// Installs of Python packages ("pip://<requirement>[:<major>.<minor>]" addresses):
// each package gets a virtual environment of its own under the pip bin root,
// its console script (or a `-m` shim) is linked into that root, and an install
// record named after the model id goes into the category folder.

struct PipToolUrl {
  // One requirement argument for pip: a name, a name with a constraint, ...
  std::string requirement;
  // The Python version after the last colon as written, else "3.12".
  std::string python_version;

  friend bool operator==(const PipToolUrl&, const PipToolUrl&) = default;
};

inline constexpr std::string_view kDefaultPipPythonVersion = "3.12";

// Splits a "pip://" address; nothing when it is not one or names no package.
// A version after the last colon that is not 2.7 or 3.0 to 3.15 stays part
// of the requirement.
std::optional<PipToolUrl> parse_pip_tool_url(std::string_view url);

// A dotted Python module name: ASCII letters, digits and underscores in parts
// separated by single dots, no part starting with a digit.
bool is_python_module_name(std::string_view name);

// Runs one install child. With a window its output is streamed as
// "model:download-log" events and a cancelled install ends it; without one
// its output is collected and a failure answers its standard error.
std::expected<void, std::string> run_command_maybe_stream(AppHandle* window,
                                                          std::string_view model_id,
                                                          const process::Options& command);

namespace pip_package_installer {
// The first of "python<version>", "python3" and "python" on PATH that runs
// `-c "import sys"` successfully.
std::expected<std::string, std::string> resolve_python_executable(std::string_view version);
}  // namespace pip_package_installer

// Whether `interpreter` takes -P (Python 3.11 and later): the folder it runs
// in (or its script's) is then not put first on `sys.path`, so a module of
// that name there cannot stand in for the installed one. Asked once per
// interpreter.
bool python_takes_safe_path(const std::string& interpreter);

// Creates (or refreshes in place) the environment in `venv_dir` with
// `python -m venv`, then runs its `python -m pip install <requirement>`.
std::expected<void, std::string> install_with_venv_and_pip(AppHandle* window,
                                                           std::string_view model_id,
                                                           const std::filesystem::path& venv_dir,
                                                           std::string_view requirement,
                                                           std::string_view python_version);

// Where a console script of that name may be: `<venv>/bin/<name>`, then, when
// the name has hyphens, the same with underscores.
std::vector<std::filesystem::path> pip_venv_script_candidates(const std::filesystem::path& venv_dir,
                                                              std::string_view name);

// Writes `<venv>/bin/<file name>`, a shell script that runs the environment's
// interpreter with `-m <module>` (and -P where it takes it, so that the
// folder the script runs in lends it no module), made executable; answers its
// path.
std::expected<std::filesystem::path, std::string> write_python_module_cli_shim(
    const std::filesystem::path& venv_dir, std::string_view file_name, std::string_view module);

// Creates the link `<pip bin root>/<link name>` to `target`, replacing an
// entry of that name; answers the link's path.
std::expected<std::filesystem::path, std::string> pip_corvane_bin_shim(
    std::string_view link_name, const std::filesystem::path& target);

// The venv folder name of a pip install: the model id with spaces replaced
// by "_".
std::string pip_venv_name_for_model(std::string_view model_id);

// The whole pip install of one catalog variant; answers the installed path
// (the link in the pip bin root, or the script inside the environment when
// the link could not be made).
std::expected<std::string, std::string> install_via_pip(
    AppHandle* window, std::string_view model_id, std::string_view requirement,
    std::string_view kind, std::string_view category, std::string_view file_name,
    std::string_view python_version, const std::optional<std::string>& python_module);

// The "pip://" install route of `download_model`.
InstallRoute pip_install_route();

}  // namespace corvane::models
