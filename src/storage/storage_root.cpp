// Resolving and setting the storage root.
#include "storage/storage_root.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace corvane::storage {
namespace {

// With working directory "/home/u", "data" becomes "/home/u/data". An absolute path is returned
// unchanged, and so is a relative one when the working directory can't be read.
std::filesystem::path join_to_cwd(const std::string& value) {
  std::filesystem::path p(value);
  if (p.is_absolute()) return p;
  auto cwd = files::current_dir();
  if (!cwd) return p;
  return *cwd / p;
}

}  // namespace

std::filesystem::path resolve_storage_path() {
  auto value = env::get(kStoragePathVar);
  // A value that isn't valid UTF-8 is treated as if the variable were unset.
  if (value && text::is_valid_utf8(*value)) return join_to_cwd(*value);
  auto cwd = files::current_dir();
  return (cwd ? *cwd : std::filesystem::path(".")) / ".corvane";
}

std::filesystem::path storage_path_from_arg(const std::optional<std::string>& arg) {
  // A missing or blank argument falls through to the environment variable, then to the default
  // folder.
  if (arg) {
    const auto trimmed = text::trim(*arg);
    if (!trimmed.empty()) return join_to_cwd(std::string(trimmed));
  }
  return resolve_storage_path();
}

std::expected<void, std::string> set_default_storage_path(std::string_view value) {
  const auto trimmed = text::trim(value);
  if (trimmed.empty()) return std::unexpected(std::string("storagePath required"));
  // Environment values end at the first NUL, so the rest of the path would be lost.
  if (trimmed.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("storagePath must not contain a NUL character"));
  // Stored without resolving it, so a relative path is joined to the working directory at each
  // later resolve_storage_path call.
  env::set(std::string(kStoragePathVar), std::string(trimmed));
  return {};
}

}  // namespace corvane::storage
