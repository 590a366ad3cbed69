// The storage root: the default one and the one a command names.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::storage {

// Name of the variable that holds the default storage root.
inline constexpr std::string_view kStoragePathVar = "CORVANE_STORAGE_PATH";

// The default storage root: the run-time setting or inherited variable
// CORVANE_STORAGE_PATH used as it is (relative values, the empty one included,
// joined to the current folder), else "<current folder>/.corvane". A value that
// is not valid UTF-8 counts as unset. Never fails; nothing is created or
// checked.
std::filesystem::path resolve_storage_path();

// The storage root for a command's optional storage-root argument: the
// argument trimmed of Unicode white space (relative joined to the current
// folder; "~" is not expanded), or the default when absent or blank.
std::filesystem::path storage_path_from_arg(const std::optional<std::string>& arg);

// Sets the default storage root for this process and the children it starts
// afterwards. The value is trimmed; a blank one is refused with "storagePath
// required", one holding a NUL character with a text saying so.
std::expected<void, std::string> set_default_storage_path(std::string_view value);

}  // namespace corvane::storage
