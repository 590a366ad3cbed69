// Finding the programs behind catalog entries.
#include "services/models/tool_resolution.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace corvane::models {
namespace fs = std::filesystem;

namespace {

// Guards `g_settings`, which is read and replaced only through the two functions below.
std::mutex g_settings_mutex;
ToolSearchSettings g_settings;

// `text` as one single-quoted shell word, so the shell interprets none of it.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
      // and the word reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// `which <name>` in a login shell, so the user's own search path applies.
std::optional<std::string> which_in_login_shell(const std::string& shell, std::string_view name) {
  process::Options options;
  options.program = shell;
  options.args = {"-l", "-c", fmt::format("which {} 2>/dev/null", shell_quote(name))};
  auto result = process::run(options);
  // A shell that does not start, a non-zero exit and blank output all mean "not found". The text
  // is otherwise returned as printed, without a check that it names an existing file.
  if (!result || result->exit_code != 0) return std::nullopt;
  const std::string out = text::lossy_utf8(result->stdout_bytes);
  const std::string_view trimmed = text::trim(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

const InstalledModelMeta* find_record(const std::vector<InstalledModelMeta>& records,
                                      std::string_view model_id) {
  // The result points into `records` and is valid only while that vector is unchanged.
  auto it = std::ranges::find(records, model_id, &InstalledModelMeta::model_id);
  return it == records.end() ? nullptr : &*it;
}

// The folder holding the installed model: the parent of the record's path made
// canonical.
std::optional<std::string> installed_model_dir(const InstalledModelMeta* record) {
  // A null record is accepted, so the result of `find_record` can be passed on directly. A record
  // whose path has disappeared yields no folder.
  if (record == nullptr || !files::exists_followed(record->path)) return std::nullopt;
  std::error_code ec;
  // Symbolic links are resolved first, so the folder is the one really holding the model and not
  // the one holding a link to it.
  const fs::path canonical = fs::canonical(record->path, ec);
  if (ec || !canonical.has_relative_path()) return std::nullopt;
  return text::lossy_utf8(canonical.parent_path().native());
}

}  // namespace

ToolSearchSettings tool_search_settings() {
  std::lock_guard lock(g_settings_mutex);
  // A copy is returned, so callers can probe folders and start a shell without holding the lock.
  return g_settings;
}

void set_tool_search_settings(ToolSearchSettings settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = std::move(settings);
}

std::optional<std::string> detect_global_binary(std::string_view name) {
  // The name is joined to folders below; one with a separator in it could lead out of them.
  if (!is_path_component(name)) return std::nullopt;
  // One snapshot serves the whole search, so a concurrent `set_tool_search_settings` cannot mix
  // old folders with a new shell.
  const ToolSearchSettings settings = tool_search_settings();
  for (const auto& folder : settings.fixed_folders) {
    const fs::path candidate = fs::path(folder) / name;
    if (files::exists_followed(candidate)) return candidate.string();
  }
  return which_in_login_shell(settings.login_shell, name);
}

std::optional<std::string> detect_tool_binary(const Executor& executor) {
  std::vector<std::string> candidates;
  if (executor.binary_name) candidates.push_back(*executor.binary_name);
  for (const auto& name : executor.detect_binary_names) {
    // A repeated name would only repeat the same probes, including another login shell start.
    if (std::ranges::find(candidates, name) == candidates.end()) candidates.push_back(name);
  }
  // Each name goes through the fixed folders and the login shell before the next is tried, so a
  // first name known only to the shell wins over a second name in a fixed folder.
  for (const auto& name : candidates) {
    if (auto found = detect_global_binary(name)) return found;
  }
  return std::nullopt;
}

// Three ways of starting are told apart: "venv_script", "python_module" and everything else, which
// is handled like the default "cli". Each has its own search order, and only "python_module" fills
// `prefix_args` and `model_dir`.
std::expected<ResolvedToolCommand, std::string> resolve_tool_command(std::string_view tool_id) {
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  const ModelEntry* entry = find_catalog_entry(*catalog, tool_id);
  if (entry == nullptr)
    return std::unexpected(fmt::format("Tool '{}' not found in catalog", tool_id));
  if (!entry->executor) {
    return std::unexpected(fmt::format("Tool '{}' has no executor config", tool_id));
  }
  const Executor& executor = *entry->executor;
  auto records = list_installed();
  if (!records) return std::unexpected(records.error());
  const InstalledModelMeta* record = find_record(*records, tool_id);
  // A record alone is not enough: when its file is gone, the tool counts as not installed and the
  // other locations decide.
  const bool record_exists = record != nullptr && files::exists_followed(record->path);

  const std::string env_name = executor.env_name.value_or(std::string(tool_id));
  const std::string run_via = executor.run_via.value_or("cli");
  const std::string hint = executor.install_hint.value_or("install it manually");

  if (run_via == "venv_script") {
    const std::string script = executor.binary_name.value_or(std::string(tool_id));
    // The order is the pip bin root, the tool's own environment, the install record, then the
    // global search. The lambda lets the first hit end the search.
    auto found = [&]() -> std::optional<std::string> {
      // Script and environment names become parts of paths, so each is tested before it is joined.
      // A script name that fails still leaves the record and the global search.
      if (is_path_component(script)) {
        if (auto root = corvane_pip_bin_root(); root && is_program_in_pip_root(*root / script)) {
          return (*root / script).string();
        }
        if (is_path_component(env_name)) {
          if (auto venv = pip_venv_dir_for(env_name);
              venv && files::exists_followed(*venv / "bin" / script)) {
            return (*venv / "bin" / script).string();
          }
        }
      }
      if (record_exists) return record->path;
      return detect_tool_binary(executor);
    }();
    if (!found) return std::unexpected(fmt::format("'{}' is not installed. {}", script, hint));
    return ResolvedToolCommand{*found, {}, std::nullopt};
  }

  if (run_via == "python_module") {
    if (!executor.python_module) {
      return std::unexpected(
          fmt::format("Tool '{}' has run_via=python_module but no python_module field", tool_id));
    }
    const std::string& module = *executor.python_module;
    // The model folder comes from the install record and is empty without one;
    // `run_tool_with_args` looks for "config.json" in it.
    ResolvedToolCommand command{{}, {"-m", module}, installed_model_dir(record)};
    auto found = [&]() -> std::optional<std::string> {
      // The environment's interpreter comes first because packages installed there are visible to
      // it and not to a global Python. Whether the module imports is not tested here, so a missing
      // one shows only when the tool runs.
      if (is_path_component(env_name)) {
        if (auto venv = pip_venv_dir_for(env_name);
            venv && files::exists_followed(*venv / "bin" / "python3")) {
          return (*venv / "bin" / "python3").string();
        }
      }
      for (const char* python : {"python3", "python"}) {
        if (auto global = detect_global_binary(python)) return global;
      }
      return std::nullopt;
    }();
    if (!found) {
      return std::unexpected(fmt::format("Python with '{}' is not available. {}", module, hint));
    }
    command.program = std::move(*found);
    return command;
  }

  // For command line tools the installed file wins over a global program; the global search runs
  // only when there is no usable record.
  std::optional<std::string> found =
      record_exists ? std::optional(record->path) : detect_tool_binary(executor);
  if (!found) {
    return std::unexpected(fmt::format("'{}' is not installed. {}",
                                       executor.binary_name.value_or(std::string(tool_id)), hint));
  }
  return ResolvedToolCommand{*found, {}, std::nullopt};
}

std::expected<std::string, std::string> resolve_tool_binary(std::string_view tool_id) {
  auto command = resolve_tool_command(tool_id);
  if (!command) return std::unexpected(command.error());
  return std::move(command->program);
}

std::optional<std::string> resolve_binary_to_model_id(const std::vector<ModelEntry>& catalog,
                                                      std::string_view name) {
  for (const auto& entry : catalog) {
    if (!entry.executor) continue;
    const Executor& executor = *entry.executor;
    // An absent `binary_name` compares unequal to every name, so it needs no test of its own. If
    // two entries share a name, the earlier one in the catalog is returned.
    if (executor.binary_name == name || std::ranges::find(executor.detect_binary_names, name) !=
                                            executor.detect_binary_names.end()) {
      return entry.model_id;
    }
  }
  return std::nullopt;
}

std::string path_with_corvane_bin_prepended() {
  // Programs are never looked up where a run nobody approved could have
  // put one (an activated environment in a project, say).
  std::string path = paths::trusted_search_path(env::get("PATH").value_or(""));
  // A search path that is not valid UTF-8 is dropped whole, not repaired, since replaced
  // characters would name different folders.
  if (!text::is_valid_utf8(path)) path.clear();
  auto root = corvane_pip_bin_root();
  if (!root) return path;
  // The pip bin root stands first, so a program there is found before one of the same name in a
  // later folder.
  return text::lossy_utf8(root->native()) + ":" + path;
}

std::expected<std::vector<ToolStatus>, std::string> detect_tools_status() {
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  auto records = list_installed();
  if (!records) return std::unexpected(records.error());
  std::vector<ToolStatus> statuses;
  for (const auto& entry : *catalog) {
    // An entry that lists only `detect_binary_names` gets no status, although `detect_tool_binary`
    // could search for it.
    if (!entry.executor || !entry.executor->binary_name) continue;
    ToolStatus status;
    status.model_id = entry.model_id;
    status.binary_name = entry.executor->binary_name;
    status.install_hint = entry.executor->install_hint;
    // The shell probe may print something that is not a path; keep only real ones.
    if (auto global = detect_tool_binary(*entry.executor);
        global && files::exists_followed(*global)) {
      status.global_path = std::move(global);
    }
    if (const auto* record = find_record(*records, entry.model_id);
        record != nullptr && install_meta_path_exists(*record)) {
      status.local_path = record->path;
    }
    status.available = status.global_path || status.local_path;
    // When both paths exist, both stay in the status and the source reads "global".
    if (status.global_path) {
      status.source = "global";
    } else if (status.local_path) {
      status.source = "local";
    }
    statuses.push_back(std::move(status));
  }
  return statuses;
}

std::expected<std::optional<std::string>, std::string> resolve_command_to_model_id(
    std::string_view command) {
  // Only the first word is compared, and exactly: "ffmpeg -i a.wav" is looked up as "ffmpeg",
  // while "/usr/bin/ffmpeg" matches only an entry listing that full text.
  const std::string_view word = text::first_word(text::trim(command));
  if (word.empty()) return std::optional<std::string>{};
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  return resolve_binary_to_model_id(*catalog, word);
}

}  // namespace corvane::models
