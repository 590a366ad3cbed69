#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::files {

// Whole-file reading. Errors are the system's text, "{} (os error {})".
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// Replaces `path` with `content` so that a reader sees either the old or the
// new file, never a torn one: the bytes go to a temporary file in the same
// folder, are flushed, and the temporary file is renamed over `path`. The
// folder must exist. Errors are the system's text.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content);

// Creates `dir` and its missing parents. Errors are the system's text.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// True when something exists at `path`, symbolic links followed (a dangling
// link is not there); false too when it cannot be looked at.
bool exists_followed(const std::filesystem::path& path);

// The current folder of the process, when it can be determined.
std::expected<std::filesystem::path, std::string> current_dir();

}  // namespace corvane::files
