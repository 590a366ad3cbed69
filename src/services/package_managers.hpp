// The package managers that install routes rely on.
#pragma once

#include "common/app_handle.hpp"
#include "common/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::package_managers {

// The package managers that install routes rely on (Homebrew and Python):
// detection, and installing a missing one with its output streamed to the
// interface as "package-manager:install-output" events.

inline constexpr std::string_view kInstallOutputEvent = "package-manager:install-output";

struct PackageManagerInfo {
  std::string id;
  std::string label;
  std::string license;
  std::string gpl_responsibility;
  std::string install_url;
  std::optional<std::string> install_command;
  std::string estimated_install;
};

// The two rows, Homebrew first.
std::vector<PackageManagerInfo> package_managers_list();

// The full path of a working Python interpreter ("python3", then "python").
std::optional<std::string> check_python();

// The detection answer: one status object per row.
json::Value detect_all();

// Starts the install of a row and answers at once; the output goes out as
// events. Homebrew's installer asks for a password, so it is opened in the
// desktop's terminal emulator (`x-terminal-emulator`, else the first found of
// gnome-terminal, konsole, xfce4-terminal and xterm) and one event says
// whether that worked. Every other install, and Homebrew's where no terminal
// emulator is installed, runs as `sh -c` with its output streamed.
std::expected<void, std::string> run_install(AppHandle& app, std::string_view manager_id);

// Opens a manual install page; only http and https addresses are opened.
std::expected<void, std::string> open_install_url(std::string_view url);

}  // namespace corvane::package_managers
