// Whole-file reading and writing with bounded sizes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::files {

// Whole-file reading. Errors are the system's text, "{} (os error {})".
std::expected<std::string, std::string> read(const std::filesystem::path& path);

// The refusal of the readers and writers below for what is not a regular file.
inline constexpr std::string_view kNotRegular = "not a regular file";

// Reads a regular file (links followed) of at most `limit` bytes. Anything
// else (a FIFO, a device, a folder) is refused with kNotRegular before it is
// opened; a larger file, or one that grows past the limit while it is read,
// with "the file is larger than the limit of <limit> bytes", having read no
// more than that. Other errors are the system's text.
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     uint64_t limit);

// Writes `content` into the existing regular file `path` itself, which keeps
// its owner, permissions and every other name it has (hard links); a link at
// `path` is not followed. Room for the text is claimed before the first byte
// changes, but unlike the writers below a crash may leave the file torn.
// Anything that is not a regular file is refused with kNotRegular. Errors are
// the system's text.
std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view content);

// The writers below put the bytes in a temporary file
// ".<name>.corvane-<8 hex>.tmp" of the target's folder (the name cut short, never
// inside a UTF-8 sequence, as far as the folder's limit on name lengths needs:
// a target of the longest name allowed has a temporary too), flush it and then move
// it into place, so a reader (or a crash) never meets a torn file. A writer
// holds a lock on its temporary until then. Before writing they remove the
// temporaries of earlier writes to that folder that were cut short: files of
// that name form, owned by this user, that no writer holds.

// Replaces `path` with `content`. The folder must exist. Errors are the
// system's text.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content);

// Like write_atomic, but the file is readable and writable by the owner
// only, from its first byte on.
std::expected<void, std::string> write_private(const std::filesystem::path& path,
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
