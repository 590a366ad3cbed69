// The file-system operations the pages may call through the shell.
#pragma once

#include "common/json.hpp"
#include "services/desktop/project_links.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::desktop {

// The file-system operations the pages may call through the shell. Every path
// must be absolute and allowed by the file-system scope (writing also by the
// write scope); a refused path or a failure answers an error text that names
// the operation and the path.

// The reads take regular files only (links followed), of at most this size;
// anything else fails with "not a regular file" before it is opened, a larger
// file with a text that names the limit.
inline constexpr uint64_t kPageReadLimit = uint64_t{64} << 20;

// The whole file as text (bytes that are not UTF-8 become U+FFFD).
std::expected<std::string, std::string> fs_read_text_file(std::string_view path);

// The whole file, base64-encoded.
std::expected<std::string, std::string> fs_read_file_base64(std::string_view path);

// Replaces the whole file with `contents` (created when missing); a symbolic link is written
// through to the file it names and stays a link. A file the user may not write is refused with
// the system's text, and so is a folder; a FIFO or device is refused with "not a regular file"
// and stays as it is. A file with other names (hard links), another owner, or in a folder the
// user may not change is written in place, so that every name sees the new text and its owner
// stays; other files are replaced in one step.
std::expected<void, std::string> fs_write_text_file(std::string_view path,
                                                    std::string_view contents);

// How an editor's save writes: kept inside the project folder unless the person agreed
// otherwise.
struct SaveOptions {
  // The project folder, absolute.
  std::string project;
  // The file's identity (`identity` of `fs_stat`) when its text was read; a file of another
  // identity at the path is not written. None: whatever file is there.
  std::optional<std::string> identity;
  // The person agreed to a save that leaves the project through a link.
  bool leave_project = false;
};

// Saves `contents` to `path` for an editor. When the path, or a folder on its way, is a link
// that leads out of the project folder, nothing is written and the answer is the place it
// leads to, unless `leave_project` is set: then the save goes there as `fs_write_text_file`
// does. Otherwise the file is written through folders opened one by one from the project
// folder without following a link, so that a link put in place after the check fails the
// save rather than being followed; the file itself is replaced or written in place as
// `fs_write_text_file` would. A link at the path that leads inside the project is followed.
std::expected<std::optional<std::string>, std::string> fs_save_text_file(
    std::string_view path, std::string_view contents, const SaveOptions& options);

std::expected<void, std::string> fs_rename(std::string_view from, std::string_view to);

// Renames as `fs_rename` does, each entry itself taken (a link is renamed, not what it names),
// unless a link among the folders of `from` or `to` takes it out of `where.project`: then
// nothing is renamed and the answer is the place it leads to.
std::expected<std::optional<std::string>, std::string> fs_rename_in_project(std::string_view from,
                                                                            std::string_view to,
                                                                            const InProject& where);

// Whether the path exists (links followed); refused paths are an error.
std::expected<bool, std::string> fs_exists(std::string_view path);

// The path's status, links followed (`lstat` true: not followed):
// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly,
// mode, writable, identity}; times are milliseconds since the epoch, null when
// unknown. `readonly` says that no write bit is set, `writable` whether this
// user may write the file, `identity` ("device:inode") which file it is.
std::expected<json::Value, std::string> fs_stat(std::string_view path, bool lstat = false);

// The check every operation starts with: absolute and inside the scope.
std::expected<void, std::string> check_page_path(std::string_view operation, std::string_view path,
                                                 bool write = false);

}  // namespace corvane::desktop
