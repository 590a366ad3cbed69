// The application's per-user folders.
#include "services/desktop/config_dir.hpp"

#include "common/env.hpp"

#include <fmt/format.h>

#include <optional>

namespace corvane::desktop {
namespace {

// The value of `name` when it is set to an absolute path.
std::optional<std::filesystem::path> absolute_var(std::string_view name) {
  auto value = env::get(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// $`xdg_var` when absolute, else $HOME/`home_relative`, joined with the
// application identifier.
std::expected<std::filesystem::path, std::string> app_dir(std::string_view xdg_var,
                                                          std::string_view home_relative,
                                                          std::string_view what) {
  if (auto base = absolute_var(xdg_var)) return *base / kAppIdentifier;
  if (auto home = absolute_var("HOME")) return *home / home_relative / kAppIdentifier;
  return std::unexpected(fmt::format("could not determine the {} folder: HOME is not set", what));
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_dir() {
  return app_dir("XDG_CONFIG_HOME", ".config", "configuration");
}

std::expected<std::filesystem::path, std::string> data_dir() {
  return app_dir("XDG_DATA_HOME", ".local/share", "data");
}

}  // namespace corvane::desktop
