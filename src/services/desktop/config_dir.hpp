// The application's identifier and per-user folders.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::desktop {

// The application's identifier: names its per-user folders.
inline constexpr std::string_view kAppIdentifier = "com.corvane.workspace";

// The per-user configuration folder of the application: $XDG_CONFIG_HOME (or
// ~/.config) joined with the identifier. An error text when neither
// XDG_CONFIG_HOME nor HOME is set to an absolute path.
std::expected<std::filesystem::path, std::string> config_dir();

// The per-user data folder of the application ($XDG_DATA_HOME or
// ~/.local/share, joined with the identifier); the web view keeps its storage
// under it.
std::expected<std::filesystem::path, std::string> data_dir();

}  // namespace corvane::desktop
