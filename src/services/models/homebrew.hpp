// Homebrew, behind the "brew://" and "brewcask://" install addresses.
#pragma once

#include "common/app_handle.hpp"
#include "services/models/downloads.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::models {

// Homebrew, the package manager behind the "brew://" and "brewcask://"
// install addresses.

// The exit code of a finished child as install error texts write it:
// "Some(<code>)", or "None" when a signal ended it (code -1).
std::string exit_code_text(int exit_code);

// The path of the `brew` program: what `which brew` prints, else the first of
// the two usual install locations that exists.
std::optional<std::string> check_homebrew();

// Uninstalls a formula or cask with `brew uninstall <name>` (name trimmed).
std::expected<void, std::string> uninstall_via_brew(std::string_view name);

// Installs a formula (or a cask) with its output streamed as install log
// events; answers the installed program's path as `which` reports it, else a
// text saying how it was installed.
std::expected<std::string, std::string> install_via_brew(AppHandle& app, std::string_view model_id,
                                                         std::string_view name,
                                                         std::string_view file_name, bool cask);

// The "brew://" and "brewcask://" install route: `install_via_brew`, then the
// install record `<model id>.json` in the category folder.
InstallRoute homebrew_install_route(bool cask);

}  // namespace corvane::models
