// The agent's shell tool `cli_exec`.
#pragma once

#include "common/json.hpp"
#include "services/tools/child_run.hpp"
#include "services/tools/command_approval.hpp"
#include "services/tools/run_approval.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::cli {

// The agent's shell tool `cli_exec`: runs one command line through `sh -c`.

// The tool input.
struct CliInput {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> summary_for_user;

  static std::expected<CliInput, std::string> read(const json::Value& input);
};

// Reads the input, refuses a line that needs approval unless it was approved
// (and runs the rest confined to the `RunBoundary` of `storage_root`, every
// Python it starts behind the guard of python_guard.hpp), resolves the program
// (the project's tool folder under `storage_root`, then the catalog when one
// is configured, then the word itself), runs the line (an approved one
// confined too when the approval says so, without the guard) and answers the
// tool result text (see `tool_result_text`).
std::expected<std::string, std::string> run(const json::Value& input, const RunApproval& approval,
                                            const std::string& storage_root,
                                            const std::optional<LiveOutput>& live);

// How a confined line runs: within `boundary`, with `env` as its
// environment; `approved` when the user approved it.
struct Confined {
  sandbox::Boundary boundary;
  std::map<std::string, std::string> env;
  bool approved = false;
};

// Runs a built command line through `sh -c` in `cwd` (the app's folder when
// unset), streaming to `live` when given, and answers the tool result text.
// A `confined` line whose run fails on a refusal gets the note that fits it
// (see `note_confinement`). An unconfined line gets `env`, else
// `child_environment()`.
std::expected<std::string, std::string> run_line(
    const std::string& line, const std::optional<std::string>& cwd,
    const std::optional<LiveOutput>& live, std::optional<Confined> confined = std::nullopt,
    std::optional<std::map<std::string, std::string>> env = std::nullopt);

// `<storage_root>/tools/<program>` searched for a file named `program`, when
// that folder exists. A program word holding "/" or "..", or "." itself, is
// never looked for there.
std::optional<std::string> resolve_bundled_tool(std::string_view storage_root,
                                                std::string_view program);

// A program of a project's tools folder runs only when it is a file this
// program put there itself: its path and digest are kept in the user's data
// folder (outside every project, where no run nobody approved can write).
// `trust_bundled_tool` records one; `bundled_tool_trusted` checks one.
std::expected<void, std::string> trust_bundled_tool(const std::filesystem::path& path);
bool bundled_tool_trusted(const std::filesystem::path& path);

// The first file named exactly `name` found depth first under `dir`, folder
// links followed, each folder visited once.
std::optional<std::filesystem::path> find_binary_in_dir(const std::filesystem::path& dir,
                                                        std::string_view name);

// The program as it stands in the line: wrapped in double quotes (and its
// double quotes escaped) when it holds a space or an apostrophe.
std::string program_text(std::string_view program);

// The line: program text, then the rest of the command, then the arguments,
// each part separated by one space and nothing quoted.
std::string command_line(std::string_view program_text, std::string_view rest,
                         const std::vector<std::string>& args);

}  // namespace corvane::tools::cli
