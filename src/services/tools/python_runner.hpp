// The agent's Python tool `python_exec`.
#pragma once

#include "common/json.hpp"
#include "services/tools/child_run.hpp"
#include "services/tools/run_approval.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::python_exec {

// The agent's Python tool `python_exec`: writes the code to a fresh script in
// a folder private to the user and runs an interpreter on it.

// Largest accepted code, in bytes of the untrimmed text.
inline constexpr size_t kMaxCodeBytes = 524288;

// The tool input.
struct PythonExecInput {
  std::string code;
  std::optional<std::string> cwd;
  std::optional<std::string> interpreter;
  std::optional<std::string> pip_model_id;
  std::optional<std::string> summary_for_user;

  static std::expected<PythonExecInput, std::string> read(const json::Value& input);
};

// Checks, writes and runs the code; answers the tool result text (see
// `tool_result_text`). Streams to `live` when given.
//
// Unless the user approved the run, the code runs behind the deletion guard
// of python_guard.hpp; a run the guard ends answers the refusal text of
// `validate_python_no_deletion` that fits what it did, whatever the code
// printed before. A confined run (every run nobody approved, and an approved
// one when the approval says so) runs within the `RunBoundary` of
// `storage_root`, its script in the run's private temporary folder. Other
// approved code runs from `script_dir()`. Approved code runs with -P where the
// interpreter takes it (`models::python_takes_safe_path`). The text check applies either way.
std::expected<std::string, std::string> run(const json::Value& input,
                                            const std::optional<LiveOutput>& live,
                                            const RunApproval& approval = {},
                                            const std::string& storage_root = {});

// The refusal text when the code looks like it deletes files or folders.
std::optional<std::string> validate_python_no_deletion(std::string_view code);

// The interpreter to run: `interpreter` (expanded, must exist), else the
// environment of `pip_model_id`, else "python3".
std::expected<std::string, std::string> resolve_python_executable(const PythonExecInput& input);

// Why the interpreter `interpreter` (the one `resolve_python_executable` found for `input`)
// is not run: it was named by the call and lies in a folder that runs nobody approved may
// change (the project folder of `storage_root`, a run's temporary folder, the folders
// `also_writable` such runs are given), as written or with its links followed, so that such
// a run could have put it there.
std::optional<std::string> interpreter_refusal(const PythonExecInput& input,
                                               const std::string& interpreter,
                                               const std::string& storage_root,
                                               const std::vector<std::string>& also_writable);

inline constexpr std::string_view kRunWritableInterpreterText =
    "The interpreter {} lies in {}, a folder that commands running without approval can change, "
    "so it is not run. Use an interpreter outside that folder.";

// Trims `text` and expands a leading "~" or "~/" to the home folder.
std::filesystem::path expand_interpreter_path(std::string_view text);

// `corvane-python-exec` in the system temporary folder (TMPDIR, else /tmp),
// where approved code is written: runs nobody approved cannot write there,
// since they have a temporary folder of their own.
std::filesystem::path script_dir();

// A folder holding the guard's `sitecustomize` module (see
// `guard_site_module`), for the PYTHONPATH of a shell line nobody approved,
// and the marker file where the guard leaves its reason: each as this
// process sees it and as the run sees it.
struct GuardSite {
  std::filesystem::path folder;
  std::filesystem::path marker;
  std::string folder_inside;
  std::string marker_inside;
};

// Makes a fresh guard site in `dir` (the run's private temporary folder),
// which the run sees as `dir_inside`.
std::expected<GuardSite, std::string> make_guard_site(const std::filesystem::path& dir,
                                                      const std::string& dir_inside);

// `path` with the site's folder in front (`path` is the PYTHONPATH the line
// would get; empty or unset when none).
std::string python_path_with(const GuardSite& site, const std::optional<std::string>& path);

// Removes the site and answers the guard's refusal when it ended a Python of
// the line.
std::optional<std::string> finish_guard_site(const GuardSite& site);

}  // namespace corvane::tools::python_exec
