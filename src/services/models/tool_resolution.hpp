// Finding the executables behind catalog entries.
#pragma once

#include "services/models/catalog_records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// Finds the executables behind catalog entries: where a program is installed,
// how a catalog tool is started, which entry a program belongs to and which
// catalog tools are usable now. Nothing is cached: every call fetches the
// catalog, lists the install records and probes the machine again.

// How a catalog tool is started: `program` followed by `prefix_args` and the
// caller's own arguments.
struct ResolvedToolCommand {
  std::string program;
  std::vector<std::string> prefix_args;  // empty, or "-m" and the Python module
  std::optional<std::string> model_dir;  // python_module tools: the installed model's folder

  friend bool operator==(const ResolvedToolCommand&, const ResolvedToolCommand&) = default;
};

// Where programs are looked for before asking the login shell.
struct ToolSearchSettings {
  // Probed in this order.
  std::vector<std::string> fixed_folders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
  // Started with "-l" and "-c" to run `which` with the user's login search path.
  std::string login_shell = "/bin/bash";
};

ToolSearchSettings tool_search_settings();
// Replaces the settings (tests use their own folders and shell).
void set_tool_search_settings(ToolSearchSettings settings);

// The first fixed folder holding an entry of that name (any kind of entry),
// else what `which` prints in a login shell, else nothing. Names that are not
// a single plain path component are not probed.
std::optional<std::string> detect_global_binary(std::string_view name);

// The first location `detect_global_binary` finds for the executor's
// `binaryName`, then its `detectBinaryNames` (each name once).
std::optional<std::string> detect_tool_binary(const Executor& executor);

// How the catalog tool `tool_id` is started on this machine.
std::expected<ResolvedToolCommand, std::string> resolve_tool_command(std::string_view tool_id);

// The `program` of `resolve_tool_command`.
std::expected<std::string, std::string> resolve_tool_binary(std::string_view tool_id);

// The model id of the first catalog entry whose executor names `name` as its
// `binaryName` or in its `detectBinaryNames` (exact comparison).
std::optional<std::string> resolve_binary_to_model_id(const std::vector<ModelEntry>& catalog,
                                                      std::string_view name);

// The PATH for runtime tools, the WAV conversion and the agent's shell and
// Python tools: the pip bin root, ":", then this process's PATH. Without a home
// folder, the PATH alone.
std::string path_with_corvane_bin_prepended();

// One status per catalog entry whose executor has a `binaryName`, in catalog order.
std::expected<std::vector<ToolStatus>, std::string> detect_tools_status();

// The model id of the catalog entry that the first word of `command` belongs
// to; nothing for a blank command (the catalog is then not fetched).
std::expected<std::optional<std::string>, std::string> resolve_command_to_model_id(
    std::string_view command);

}  // namespace corvane::models
