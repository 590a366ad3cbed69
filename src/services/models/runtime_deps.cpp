// Installing the Python packages the program's tools need.
#include "services/models/runtime_deps.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/catalog_records.hpp"
#include "services/models/model_store.hpp"
#include "services/models/pip_install.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace corvane::models {

namespace fs = std::filesystem;

namespace {

// The `error` key is present in each event, null when nothing failed. `done` true closes a failed
// install as well as a successful one, so a listener has to read `error` to tell them apart.
void emit(AppHandle& app, std::string_view dep_id, std::string_view message, bool done,
          std::optional<std::string_view> error = std::nullopt) {
  app.emit(kRuntimeDepProgressEvent,
           json::Value{{"depId", dep_id},
                       {"message", message},
                       {"done", done},
                       {"error", error ? json::Value(*error) : json::Value(nullptr)}});
}

// Installing and the availability check both take the folder name from here; if they chose it
// differently, an installed environment would not be found again.
std::string env_name_of(const ModelEntry& entry) {
  if (entry.executor && entry.executor->env_name) return *entry.executor->env_name;
  return entry.model_id;
}

// A program that could not be started counts the same as one that ran and failed.
bool exits_zero(const process::Options& options) {
  auto result = process::run(options);
  return result && result->exit_code == 0;
}

}  // namespace

std::string map_runtime_dep_id(std::string_view dep_id) {
  return dep_id == "tts" ? std::string("kokoro-82m") : std::string(dep_id);
}

// Works from the catalog entry to a virtual environment, then a link in the pip bin root, and last
// the install record. `id` is looked up as given, so an alias such as "tts" has to go through
// `map_runtime_dep_id` first.
std::expected<void, std::string> install_dep_in_app(AppHandle& app, std::string_view id) {
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  const ModelEntry* entry = find_catalog_entry(*catalog, id);
  if (entry == nullptr) return std::unexpected(fmt::format("Model '{}' not found in catalog", id));
  // Either sign is enough, and the first match wins. A variant with format "pip" but another kind
  // of address is picked here too and then turned down by `parse_pip_tool_url`.
  auto quant = std::ranges::find_if(entry->quants, [](const ModelQuant& q) {
    return q.format == "pip" || q.download_url.starts_with("pip://");
  });
  if (quant == entry->quants.end()) {
    return std::unexpected(fmt::format("No pip quant for '{}'", id));
  }
  auto parsed = parse_pip_tool_url(quant->download_url);
  if (!parsed) {
    return std::unexpected(
        fmt::format("Invalid pip download_url for '{}': {}", id, quant->download_url));
  }
  const std::string env_name = env_name_of(*entry);
  const bool script_from_executor = entry->executor && entry->executor->binary_name;
  const std::string script_name =
      script_from_executor ? *entry->executor->binary_name : quant->file_name;
  // Each of these becomes one name inside a shared folder.
  for (const auto& [what, value] :
       {std::pair<std::string_view, std::string_view>{"modelId", id},
        {"envName", env_name},
        {script_from_executor ? "binaryName" : "fileName", script_name}}) {
    // Checked before any folder is created: the id becomes "<id>.json", the environment name a
    // folder under the pip root, and the script name a file in its "bin". A separator in one of
    // them would lead out of the intended folder.
    if (auto ok = check_path_component(what, value); !ok) return std::unexpected(ok.error());
  }

  emit(app, id, fmt::format("Installing {} via pip…", parsed->requirement), false);
  auto root = corvane_pip_bin_root();
  if (!root) return std::unexpected(root.error());
  std::error_code ec;
  // A folder that already exists is no error, so a repeated install passes through here.
  fs::create_directories(*root, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  const fs::path venv_dir = *root / env_name;
  emit(app, id,
       fmt::format("Creating Python {} venv and installing {}…", parsed->python_version,
                   parsed->requirement),
       false);
  // With no window passed, pip's output is collected and not streamed; the listener sees just the
  // events sent here, and a failure carries pip's standard error both in the closing event and in
  // the returned error.
  if (auto ok = install_with_venv_and_pip(nullptr, id, venv_dir, parsed->requirement,
                                          parsed->python_version);
      !ok) {
    emit(app, id, ok.error(), true, ok.error());
    return std::unexpected(ok.error());
  }

  auto dir = category_dir(entry->kind, entry->category);
  if (!dir) return std::unexpected(dir.error());
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));

  // Without the expected script, the environment's interpreter is linked.
  const fs::path script = venv_dir / "bin" / script_name;
  const fs::path target = files::exists_followed(script) ? script : venv_dir / "bin" / "python3";
  const std::string target_name = target.filename().native();
  const std::string link_name = text::is_valid_utf8(target_name) ? target_name : script_name;
  auto link = pip_corvane_bin_shim(link_name, target);
  // A link that cannot be made does not fail the install; the record then points at the file
  // inside the environment.
  const fs::path installed = link ? *link : target;

  json::Ordered record;
  record["category"] = entry->category;
  record["file_name"] = link_name;
  record["installed_at"] = corvane::time::now_rfc3339();
  record["model_id"] = std::string(id);
  record["path"] = text::lossy_utf8(installed.native());
  record["quant_id"] = quant->quant_id;
  record["source"] = "local";
  // Written after the environment and the link, so a failure in an earlier step returns without
  // writing a record for this install.
  if (auto ok = files::write_atomic(*dir / (std::string(id) + ".json"), json::dump_pretty(record));
      !ok) {
    return std::unexpected(ok.error());
  }
  emit(app, id, fmt::format("{} installed successfully.", parsed->requirement), true);
  return {};
}

// Goes from cheap to costly: file checks for the binary first, then starting interpreters to
// import the module. The install record is not consulted, and a catalog that cannot be fetched
// reads as not available.
bool is_dep_available(std::string_view id) {
  auto catalog = fetch_catalog();
  if (!catalog) return false;
  const ModelEntry* entry = find_catalog_entry(*catalog, id);
  if (entry == nullptr) return false;
  const std::optional<Executor>& executor = entry->executor;
  auto root = corvane_pip_bin_root();
  if (!root) return false;
  const std::string env_name = env_name_of(*entry);
  // Where the install refuses a bad environment name, this merely rules out the checks inside the
  // environment; the link and the login shell's Python can still give a yes.
  const bool env_usable = is_path_component(env_name);
  const fs::path venv_bin = *root / env_name / "bin";

  if (executor && executor->binary_name && is_path_component(*executor->binary_name)) {
    const std::string& binary = *executor->binary_name;
    if (is_program_in_pip_root(*root / binary)) return true;
    // Finds the script directly, which covers an install whose link could not be made.
    if (env_usable && files::exists_followed(venv_bin / binary)) return true;
  }
  // The module goes into a shell line below, so only a plain dotted name is
  // probed. The probes run in an empty folder of their own, and with -P where
  // the interpreter takes it, so that no module of that name in the folder the
  // program runs in (a project's) is imported, and run, in its place.
  if (executor && executor->validate_import && is_python_module_name(*executor->validate_import)) {
    const std::string& module = *executor->validate_import;
    std::error_code ec;
    // `mkdtemp` replaces the X's in place, so `neutral` must be writable and afterwards holds the
    // real folder name. `ec` is tested first, so no folder is made from a failed temporary path.
    std::string neutral = (fs::temp_directory_path(ec) / "corvane-import-XXXXXX").string();
    if (ec || ::mkdtemp(neutral.data()) == nullptr) return false;
    const auto probe = [&](process::Options options) {
      options.cwd = neutral;
      return exits_zero(options);
    };
    bool found = false;
    const fs::path venv_python = venv_bin / "python3";
    if (env_usable && files::exists_followed(venv_python)) {
      std::vector<std::string> args{"-c", fmt::format("import {}", module)};
      // "-P" has to come before "-c": Python hands whatever follows the command text to the
      // program as its arguments.
      if (python_takes_safe_path(venv_python.string())) args.insert(args.begin(), "-P");
      found = probe({.program = venv_python.string(), .args = std::move(args)});
    }
    // A login shell reads the user's profile, so its PATH may lead to a Python that this process
    // would not find by itself.
    const std::string shell = tool_search_settings().login_shell;
    for (const char* python : {"python3", "python"}) {
      if (found) break;
      // For module "a.b" the first line run is `python3 -c 'import a.b' 2>/dev/null`. No "-P" is
      // given here, so it is the empty working folder that keeps stray modules out.
      found = probe(
          {.program = shell,
           .args = {"-l", "-c", fmt::format("{} -c 'import {}' 2>/dev/null", python, module)}});
    }
    ::rmdir(neutral.c_str());
    return found;
  }
  // Reached when there is no module name to probe; a binary that was not found above then settles
  // the answer.
  return false;
}

}  // namespace corvane::models
