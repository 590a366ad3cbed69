// The project folders used most recently.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// The project folders used most recently, newest first, kept in
// "recent-basis-folders.json" in the configuration folder.

inline constexpr std::string_view kRecentFoldersFile = "recent-basis-folders.json";
inline constexpr std::size_t kMaxRecentFolders = 10;

// The paths of the file, trimmed, blanks dropped, at most ten. A missing,
// unreadable or malformed file reads as empty.
std::vector<std::string> load_paths(const std::filesystem::path& config_dir);

// Puts the trimmed `path` at the front (removing equal entries), keeps ten and
// writes the file. A blank path writes nothing and returns the loaded list.
// Errors are the system's text.
std::expected<std::vector<std::string>, std::string> record_and_save(
    const std::filesystem::path& config_dir, std::string_view path);

// The menu label of a path: its last component (the whole path when it has
// none), cut to at most 55 bytes on a character boundary followed by "…"
// when it is 57 bytes or longer.
std::string display_label(std::string_view path);

}  // namespace corvane::desktop
