// Installing Python packages into virtual environments of their own.
#include "services/models/pip_install.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "services/models/catalog_records.hpp"
#include "services/models/homebrew.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <system_error>

namespace corvane::models {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScheme = "pip://";

// A version part: digits with one optional leading "+", in u32 range.
std::optional<uint32_t> parse_version_part(std::string_view part) {
  // `from_chars` takes no "+" itself, so one is removed here. "+3" gives 3, while "++3" still
  // fails.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The whole part must be consumed: "11a" stops early and is refused, as is 4294967296, which
  // does not fit in 32 bits.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool is_supported_python_version(std::string_view version) {
  // Splits at the first dot, so "3.11.2" leaves "11.2" as the minor part, which is not a number.
  // Only two-part versions pass.
  const size_t dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  auto major = parse_version_part(version.substr(0, dot));
  auto minor = parse_version_part(version.substr(dot + 1));
  if (!major || !minor) return false;
  // Accepts 2.7 and 3.0 through 3.15. A newer minor version has to be allowed here before a
  // catalog address can ask for it.
  return (*major == 2 && *minor == 7) || (*major == 3 && *minor <= 15);
}

// A path as text for messages and records, invalid UTF-8 replaced.
std::string path_text(const fs::path& path) {
  return text::lossy_utf8(path.native());
}

std::string in_quotes(std::string_view value) {
  return fmt::format("\"{}\"", value);
}

}  // namespace

std::optional<PipToolUrl> parse_pip_tool_url(std::string_view url) {
  if (url.size() <= 5 || !url.starts_with(kScheme)) return std::nullopt;
  const std::string_view rest = text::trim(url.substr(kScheme.size()));
  if (rest.empty()) return std::nullopt;
  if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    const std::string_view version = rest.substr(colon + 1);
    if (is_supported_python_version(version)) {
      const std::string_view requirement = text::trim(rest.substr(0, colon));
      if (!requirement.empty()) return PipToolUrl{std::string(requirement), std::string(version)};
    }
  }
  return PipToolUrl{std::string(rest), std::string(kDefaultPipPythonVersion)};
}

// Accepts dotted names whose parts are made of ASCII letters, digits and underscores. The name is
// later put unquoted into a shell script, so the test also keeps out spaces, quotes and other
// characters the shell would act on.
bool is_python_module_name(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string_view part =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty parts catch "a..b", ".a" and "a."; a part may not begin with a digit, so "a.1b" is
    // refused too.
    if (part.empty() || (part.front() >= '0' && part.front() <= '9')) return false;
    for (char c : part) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    // The last part has no dot after it, and reaching this point means every part passed.
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Runs one command in one of two ways. With a window, the output is streamed to it under
// `model_id` while the command runs; without one, the output is collected and the call is silent.
// The error texts differ for the same reason.
std::expected<void, std::string> run_command_maybe_stream(AppHandle* window,
                                                          std::string_view model_id,
                                                          const process::Options& command) {
  if (window != nullptr) {
    // The command is taken by const reference, so a copy is changed to turn collecting off; the
    // child's output is read by the streaming call instead.
    process::Options streamed = command;
    streamed.collect = false;
    auto child = process::spawn(streamed);
    if (!child) return std::unexpected("Failed to spawn process: " + child.error());
    auto code = stream_child_output_to_window(*child, *window, model_id);
    if (!code) return std::unexpected(code.error());
    if (*code != 0) {
      // The output has already gone to the window, so only the exit code is left to report.
      return std::unexpected(fmt::format("Command failed (exit code: {})", exit_code_text(*code)));
    }
    return {};
  }
  auto result = process::run(command);
  if (!result) return std::unexpected("Failed to run command: " + result.error());
  if (result->exit_code != 0) {
    // Here nobody has seen the output, so the trimmed error stream is the message. It is empty
    // when the command failed without writing to it.
    return std::unexpected(std::string(text::trim(text::lossy_utf8(result->stderr_bytes))));
  }
  return {};
}

namespace pip_package_installer {

// Tries the exact version first and then the general names. For "3.11" the order is python3.11,
// python3, python, and the first one that runs is used.
std::expected<std::string, std::string> resolve_python_executable(std::string_view version) {
  const std::string trimmed(text::trim(version));
  for (const std::string& candidate :
       {fmt::format("python{}", trimmed), std::string("python3"), std::string("python")}) {
    // The probe shows that the interpreter starts, not which version it is, so a fallback may
    // differ from the version asked for.
    auto probe = process::run({.program = candidate, .args = {"-c", "import sys"}});
    if (probe && probe->exit_code == 0) return candidate;
  }
  return std::unexpected(fmt::format(
      "No usable Python found for version {}. Install Python {} and add it to PATH (the app uses "
      "venv and `python -m pip`; a global `pip` command is not required).",
      trimmed, trimmed));
}

}  // namespace pip_package_installer

// Reports whether the interpreter accepts `-P`, which stops Python from putting the current folder
// first on the module path under `-m`. Older interpreters exit with an error on the unknown
// option, so the answer is found by trying it once and is then remembered per interpreter text.
bool python_takes_safe_path(const std::string& interpreter) {
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  {
    // The lock covers the map but not the probe, so a slow interpreter does not hold up other
    // callers. Two threads may probe the same one at once; the later one simply stores its answer
    // again.
    std::lock_guard lock(mutex);
    if (auto it = known.find(interpreter); it != known.end()) return it->second;
  }
  auto env = env::snapshot();
  env["PATH"] = path_with_corvane_bin_prepended();
  auto probe = process::run({.program = interpreter, .args = {"-P", "-c", ""}, .env = env});
  // A probe that could not be started counts as "no" and is remembered as well, until the process
  // ends.
  const bool takes = probe && probe->exit_code == 0;
  std::lock_guard lock(mutex);
  known[interpreter] = takes;
  return takes;
}

// Creates the environment and then installs the requirement with the environment's own
// interpreter. Cancellation is checked between the steps. An error leaves what was already created
// on disk.
std::expected<void, std::string> install_with_venv_and_pip(AppHandle* window,
                                                           std::string_view model_id,
                                                           const fs::path& venv_dir,
                                                           std::string_view requirement,
                                                           std::string_view python_version) {
  if (auto ok = files::create_dirs(venv_dir); !ok) return ok;
  if (is_cancelled(model_id)) return std::unexpected(std::string(kCancelledText));
  auto python = pip_package_installer::resolve_python_executable(python_version);
  if (!python) return std::unexpected(python.error());
  // The interpreter found on the system is used only for this step; everything after it goes
  // through the environment.
  if (auto ok = run_command_maybe_stream(
          window, model_id, {.program = *python, .args = {"-m", "venv", venv_dir.string()}});
      !ok) {
    return std::unexpected("python -m venv failed: " + ok.error());
  }
  // Checked again because creating the environment can take a while, and the download by pip has
  // not begun yet.
  if (is_cancelled(model_id)) return std::unexpected(std::string(kCancelledText));
  const fs::path venv_python = venv_python_path(venv_dir);
  // `venv_python_path` falls back to "python" without looking, so the result has to be checked
  // before it is run.
  if (!files::exists_followed(venv_python)) {
    return std::unexpected(fmt::format("venv was created but Python executable not found at {}",
                                       in_quotes(path_text(venv_python))));
  }
  // `-m pip` under the environment's interpreter installs into that environment, and no `pip`
  // command is needed on PATH. The requirement is passed as one argument, not through a shell.
  if (auto ok =
          run_command_maybe_stream(window, model_id,
                                   {.program = venv_python.string(),
                                    .args = {"-m", "pip", "install", std::string(requirement)}});
      !ok) {
    return std::unexpected(fmt::format("pip install {} failed: {}", requirement, ok.error()));
  }
  return {};
}

// Packages may install a script under a name with underscores where the catalog has hyphens.
// "my-tool" gives bin/my-tool and then bin/my_tool; a name without a hyphen gives one candidate.
// The exact name stays first because the caller takes the first that exists.
std::vector<fs::path> pip_venv_script_candidates(const fs::path& venv_dir, std::string_view name) {
  std::vector<fs::path> out{venv_dir / "bin" / std::string(name)};
  if (name.find('-') != std::string_view::npos) {
    std::string underscored(name);
    std::ranges::replace(underscored, '-', '_');
    out.push_back(venv_dir / "bin" / underscored);
  }
  return out;
}

// Writes a small shell script into the environment's bin folder that starts a module with `python
// -m`, for packages that install no script of their own. All inputs are checked before anything is
// written.
std::expected<fs::path, std::string> write_python_module_cli_shim(const fs::path& venv_dir,
                                                                  std::string_view file_name,
                                                                  std::string_view module) {
  if (auto ok = check_path_component("fileName", file_name); !ok)
    return std::unexpected(ok.error());
  // Both values go into a shell line.
  if (!is_python_module_name(module)) {
    return std::unexpected(fmt::format("invalid Python module name: `{}`", module));
  }
  const fs::path python = venv_python_path(venv_dir);
  if (!files::exists_followed(python)) {
    return std::unexpected(fmt::format("Cannot write -m shim: venv Python missing at {}",
                                       in_quotes(path_text(python))));
  }
  const std::string python_text = path_text(python);
  // These four characters keep a special meaning inside double quotes in a shell, and the path is
  // placed between such quotes below. Refusing them is what lets the path go in without escaping.
  if (python_text.find_first_of("\"$`\\") != std::string::npos) {
    return std::unexpected(
        fmt::format("Cannot write -m shim: unsafe interpreter path {}", in_quotes(python_text)));
  }
  const fs::path bin = venv_dir / "bin";
  if (auto ok = files::create_dirs(bin); !ok) return std::unexpected(ok.error());
  const fs::path shim = bin / std::string(file_name);
  // For module "demo.cli" and an interpreter that takes `-P`, the line is: exec "<python>" -P -m
  // demo.cli "$@". `exec` replaces the shell, so the exit code and signals are those of Python,
  // and "$@" keeps each argument whole.
  const std::string body =
      fmt::format("#!/bin/sh\nexec \"{}\" {}-m {} \"$@\"\n", python_text,
                  python_takes_safe_path(python.string()) ? "-P " : "", module);
  if (auto ok = files::write_atomic(shim, body); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  // The file must be executable to be started by name, so the mode is set after the write. If this
  // fails, the script stays on disk and the error is returned.
  fs::permissions(shim, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return shim;
}

// Puts a link to an installed script into the shared pip root, replacing an earlier link or file
// of that name, so a repeated install points to the new script.
std::expected<fs::path, std::string> pip_corvane_bin_shim(std::string_view link_name,
                                                          const fs::path& target) {
  if (auto ok = check_path_component("link name", link_name); !ok) {
    return std::unexpected(ok.error());
  }
  auto root = corvane_pip_bin_root();
  if (!root) return std::unexpected(root.error());
  if (auto ok = files::create_dirs(*root); !ok) return std::unexpected(ok.error());
  const fs::path link = *root / std::string(link_name);
  std::error_code ec;
  if (fs::exists(link, ec)) {
    // The root also holds the environments; a folder is never replaced.
    if (fs::is_directory(fs::symlink_status(link, ec))) {
      return std::unexpected(fmt::format("{} is a folder", in_quotes(path_text(link))));
    }
    fs::remove(link, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  // A relative target would be resolved from the link's own folder, so it is made absolute first.
  fs::create_symlink(fs::absolute(target, ec), link, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return link;
}

// Only spaces are changed: "my model" becomes "my_model". Two ids that differ only in this way
// share one environment.
std::string pip_venv_name_for_model(std::string_view model_id) {
  std::string name(model_id);
  std::ranges::replace(name, ' ', '_');
  return name;
}

// The full pip install: create the environment, find or write a start script, link it into the pip
// root, then write the install record. The record comes last, so a failure in an earlier step
// leaves no new record behind. The answer is the path that was recorded.
std::expected<std::string, std::string> install_via_pip(
    AppHandle* window, std::string_view model_id, std::string_view requirement,
    std::string_view kind, std::string_view category, std::string_view file_name,
    std::string_view python_version, const std::optional<std::string>& python_module) {
  // The environment, the record and the link are each one name inside a
  // shared folder; nothing may point elsewhere.
  const std::string venv_name = pip_venv_name_for_model(model_id);
  // The id is checked apart from the environment name because it is used unchanged as the record's
  // file name.
  if (auto ok = check_path_component("modelId", model_id); !ok) return std::unexpected(ok.error());
  if (auto ok = check_path_component("virtual environment name", venv_name); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto ok = check_path_component("fileName", file_name); !ok) {
    return std::unexpected(ok.error());
  }

  auto root = corvane_pip_bin_root();
  if (!root) return std::unexpected(root.error());
  if (auto ok = files::create_dirs(*root); !ok) return std::unexpected(ok.error());
  const fs::path venv_dir = *root / venv_name;
  if (window != nullptr) emit_download_progress(*window, model_id, 0, 0, "installing_via_pip");

  if (auto ok = install_with_venv_and_pip(window, model_id, venv_dir, requirement, python_version);
      !ok) {
    return std::unexpected(ok.error());
  }

  // The candidates are kept in a list because the error message below names each one that was
  // tried.
  const std::vector<fs::path> candidates = pip_venv_script_candidates(venv_dir, file_name);
  std::optional<fs::path> script;
  for (const fs::path& candidate : candidates) {
    if (files::exists_followed(candidate)) {
      script = candidate;
      break;
    }
  }
  // Without a script, a module name from the catalog is the only other way to start the package.
  // An existing script wins, and the module is then ignored.
  if (!script && !python_module) {
    std::string tried;
    for (const fs::path& candidate : candidates) {
      if (!tried.empty()) tried += ", ";
      tried += in_quotes(path_text(candidate));
    }
    return std::unexpected(fmt::format(
        "Installed {} but could not find a matching script in the venv (tried [{}] for catalog "
        "name {}). If this package only supports `python -m <module>`, add \"pipPythonModule\" "
        "to the catalog quant.",
        requirement, tried, in_quotes(file_name)));
  }
  if (!script) {
    auto shim = write_python_module_cli_shim(venv_dir, file_name, *python_module);
    if (!shim) return std::unexpected(shim.error());
    script = *shim;
  }

  // The link takes the name of the script that was found, not the one asked for: with "my-tool" in
  // the catalog and only bin/my_tool present, the link and the record say "my_tool". The catalog
  // name is used only when the script's name is not valid UTF-8, since the record is JSON text.
  const std::string script_name = script->filename().native();
  const std::string link_name =
      text::is_valid_utf8(script_name) ? script_name : std::string(file_name);
  // A link that cannot be made does not fail the install. The record then points straight at the
  // script inside the environment, for example when a folder in the pip root already has that
  // name.
  auto link = pip_corvane_bin_shim(link_name, *script);
  const fs::path installed = link ? *link : *script;

  auto dir = category_dir(kind, category);
  if (!dir) return std::unexpected(dir.error());
  if (auto ok = files::create_dirs(*dir); !ok) return std::unexpected(ok.error());
  // `path` is what `install_meta_path_exists` checks later, so it must name something that can be
  // found again. The quant id is made from the model id, as in "demo-pip", not taken from the
  // request.
  const InstalledModelMeta meta{.model_id = std::string(model_id),
                                .file_name = link_name,
                                .category = std::string(category),
                                .quant_id = fmt::format("{}-pip", model_id),
                                .installed_at = corvane::time::now_rfc3339(),
                                .path = path_text(installed),
                                .source = "local",
                                .brew_formula = std::nullopt};
  // One file per model id, so installing the same model again in this category replaces its
  // record.
  if (auto ok =
          files::write_atomic(*dir / (std::string(model_id) + ".json"), write_install_meta(meta));
      !ok) {
    return std::unexpected(ok.error());
  }
  return path_text(installed);
}

// Wraps `install_via_pip` as an install route: it parses the address, looks up the module name in
// the catalog entry and passes the rest of the request on.
InstallRoute pip_install_route() {
  return [](AppHandle& app, const InstallRequest& req) -> std::expected<std::string, std::string> {
    const DownloadModelInput& input = req.input;
    auto parsed = parse_pip_tool_url(input.download_url);
    if (!parsed) return std::unexpected("Invalid pip:// URL format");
    // The variant the caller picked: by quant id, else by address.
    std::optional<std::string> module;
    if (req.entry) {
      const auto& quants = req.entry->quants;
      auto it = quants.end();
      // A quant id is tried first. When none was given, or it matches nothing, the search falls
      // back to the download address; if that fails too, no module is set and the package must
      // bring its own script.
      if (input.quant_id) {
        it = std::ranges::find_if(
            quants, [&](const ModelQuant& q) { return q.quant_id == *input.quant_id; });
      }
      if (it == quants.end()) {
        it = std::ranges::find_if(
            quants, [&](const ModelQuant& q) { return q.download_url == input.download_url; });
      }
      if (it != quants.end()) module = it->pip_python_module;
    }
    // The window is always given here, so both commands stream their output and a failed one is
    // reported by its exit code.
    return install_via_pip(&app, input.model_id, parsed->requirement, req.kind, req.category,
                           input.file_name, parsed->python_version, module);
  };
}

}  // namespace corvane::models
