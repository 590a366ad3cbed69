#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::files {

// Whole-file reading. Errors are the system's text, "{} (os error {})".
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// Both writers below put the bytes in a temporary file ".<name>.<8 hex>.tmp"
// of the target's folder, flush it and then move it into place, so a reader
// (or a crash) never meets a torn file. Before writing they remove the
// temporaries of earlier writes to that folder that were cut short: files of
// that name form, owned by this user and untouched for an hour.

// Replaces `path` with `content`. The folder must exist. Errors are the
// system's text.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content);

// Writes `content` to a file of `dir` that did not exist before, never
// replacing one: the first free name of `name(0)`, `name(1)`, ... up to
// `name(tries - 1)`, and gives its path. The folder must exist. Errors are the
// system's text; when every name is taken, that of EEXIST.
std::expected<std::filesystem::path, std::string> write_new(
    const std::filesystem::path& dir, const std::function<std::string(int)>& name, int tries,
    std::string_view content);

// Creates `dir` and its missing parents. Errors are the system's text.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir);

// True when something exists at `path`, symbolic links followed (a dangling
// link is not there); false too when it cannot be looked at.
bool exists_followed(const std::filesystem::path& path);

// The current folder of the process, when it can be determined.
std::expected<std::filesystem::path, std::string> current_dir();

}  // namespace corvane::files
