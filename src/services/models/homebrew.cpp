// Finding Homebrew and running its installs and removals.
#include "services/models/homebrew.hpp"

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "services/models/model_store.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace corvane::models {

namespace fs = std::filesystem;

// Finds the `brew` program, runs its installs and removals as child processes, and turns their
// results into texts for the interface. An install goes through the route handler: it runs brew
// with live log events, then looks the new program up with `which`, and only after that writes the
// install record. The record carries the package name, which is what a later removal hands to
// `uninstall_via_brew`. Both directions locate brew afresh on each call and refuse names that
// begin with "-".
std::string exit_code_text(int exit_code) {
  return exit_code < 0 ? std::string("None") : fmt::format("Some({})", exit_code);
}

std::optional<std::string> check_homebrew() {
  // A `which` that can't be started, exits non-zero or prints only white space is no error here;
  // the search moves on to the fixed paths. Trimming drops the newline after the printed path.
  auto which = process::run({.program = "which", .args = {"brew"}});
  if (which && which->exit_code == 0) {
    std::string path(text::trim(text::lossy_utf8(which->stdout_bytes)));
    if (!path.empty()) return path;
  }
  // Its usual places, the Linux one included (an install finished in a
  // terminal is not on the program's PATH).
  for (const char* fixed :
       {"/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew"}) {
    // With an error code, `exists` answers false for a path it can't examine instead of throwing,
    // so the next place is tried.
    std::error_code ec;
    if (fs::exists(fixed, ec)) return std::string(fixed);
  }
  return std::nullopt;
}

std::expected<void, std::string> uninstall_via_brew(std::string_view name) {
  // Trimming comes before the two checks, so " --force" is refused as an option and "  " as empty.
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return std::unexpected("Homebrew formula name is empty");
  // A leading "-" would be read by brew as an option.
  if (trimmed.starts_with('-')) {
    return std::unexpected(fmt::format("Invalid Homebrew name '{}'", trimmed));
  }
  auto brew = check_homebrew();
  if (!brew) return std::unexpected("Homebrew is not installed.");
  auto result = process::run({.program = *brew, .args = {"uninstall", trimmed}});
  if (!result)
    return std::unexpected(fmt::format("Failed to run brew uninstall: {}", result.error()));
  if (result->exit_code == 0) return {};
  const std::string err(text::trim(text::lossy_utf8(result->stderr_bytes)));
  const std::string out(text::trim(text::lossy_utf8(result->stdout_bytes)));
  std::string joined = err;
  // Standard error goes first, with a space only when both have text: "Error: x" and "y" give
  // "Error: x y", while an empty standard error gives just "y".
  if (!out.empty()) joined += (joined.empty() ? "" : " ") + out;
  if (!joined.empty())
    return std::unexpected(fmt::format("brew uninstall {} failed: {}", trimmed, joined));
  return std::unexpected(fmt::format("brew uninstall {} failed (exit code: {})", trimmed,
                                     exit_code_text(result->exit_code)));
}

std::expected<std::string, std::string> install_via_brew(AppHandle& app, std::string_view model_id,
                                                         std::string_view name,
                                                         std::string_view file_name, bool cask) {
  const std::string verb = cask ? "install --cask" : "install";
  // A leading "-" would be read by brew as an option.
  if (name.starts_with('-'))
    return std::unexpected(fmt::format("Invalid Homebrew name '{}'", name));
  auto brew = check_homebrew();
  if (!brew) {
    return std::unexpected(
        "Homebrew is not installed. Install it from https://brew.sh/, then try again.");
  }
  // This event goes out even when the install turns out to be cancelled already; the check below
  // is the last one before a child exists. From then on `stream_child_output_to_window` watches
  // for cancellation.
  emit_download_progress(app, model_id, 0, 0,
                         cask ? "installing_via_brew_cask" : "installing_via_brew");
  if (is_cancelled(model_id)) return std::unexpected(std::string(kCancelledText));
  std::vector<std::string> args{"install"};
  if (cask) args.push_back("--cask");
  args.emplace_back(name);
  auto child = process::spawn({.program = *brew, .args = args, .collect = false});
  if (!child) return std::unexpected(fmt::format("Failed to run brew {}: {}", verb, child.error()));
  auto code = stream_child_output_to_window(*child, app, model_id);
  // Passed on without a prefix, because the interface recognises a cancelled install by the exact
  // text "cancelled".
  if (!code) return std::unexpected(code.error());
  if (*code != 0) {
    return std::unexpected(
        fmt::format("brew {} {} failed (exit code: {})", verb, name, exit_code_text(*code)));
  }
  // Brew has succeeded by now, so a failed lookup only changes the answer. `file_name` serves as
  // the program name to look for.
  auto which = process::run({.program = "which", .args = {std::string(file_name)}});
  if (which && which->exit_code == 0 && text::is_valid_utf8(which->stdout_bytes)) {
    std::string_view first = which->stdout_bytes;
    // Keeps the first line only; without a newline, `find` gives npos and the whole output stays.
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    first = text::trim(first);
    if (!first.empty()) return std::string(first);
  }
  return fmt::format("Installed via Homebrew (brew {} {})", verb, name);
}

InstallRoute homebrew_install_route(bool cask) {
  // `cask` is captured by value since the handler outlives this call.
  return [cask](AppHandle& app,
                const InstallRequest& req) -> std::expected<std::string, std::string> {
    const DownloadModelInput& input = req.input;
    auto path = install_via_brew(app, input.model_id, req.name, input.file_name, cask);
    if (!path) return path;
    auto dir = category_dir(req.kind, req.category);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    const InstalledModelMeta meta{
        .model_id = input.model_id,
        .file_name = input.file_name,
        .category = req.category,
        .quant_id =
            input.quant_id ? *input.quant_id : input.model_id + (cask ? "-brew-cask" : "-brew"),
        .installed_at = corvane::time::now_rfc3339(),
        .path = *path,
        .brew_formula = req.name};
    if (auto ok = files::write_atomic(*dir / (input.model_id + ".json"), write_install_meta(meta));
        !ok) {
      return std::unexpected(ok.error());
    }
    return path;
  };
}

}  // namespace corvane::models
