// Writing archive entries to disk.
#pragma once

#include "common/zip.hpp"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace corvane::zip {

// Writing archive entries to disk.

// An entry may hold at most this many times its compressed size.
inline constexpr uint64_t kMaxExpansion = 1000;

// What an extraction leaves free on its disk: a tenth of the free space, and
// at most this much.
inline constexpr uint64_t kMaxFreeSpaceMargin = uint64_t{1} << 30;

// The bytes free to this user on the disk of the folder `dir_fd`; nothing
// when the system cannot tell.
std::optional<uint64_t> free_space(int dir_fd);
// Of `free_bytes` free on a disk, what an extraction may take.
uint64_t spare_room(uint64_t free_bytes);

// Refuses an entry that declares more than kMaxExpansion times its compressed
// size, or more bytes than `free_bytes` (the free space of the disk it goes
// to) less the margin above. Looks only at the directory record, so it runs
// before anything is written; the reader then holds the entry to its declared
// size. The error names the entry.
std::expected<void, std::string> check_entry_size(const Entry& entry,
                                                  std::optional<uint64_t> free_bytes);

// Permission bits of a file extracted from `entry`: read for everyone, write
// for the owner, and the execute bits of the entry's Unix mode when it is a
// regular file.
mode_t file_mode(const Entry& entry);

// Writes entry `index` as the file `name` in the folder `dir_fd`, with
// `file_mode` (less the process's file-creation mask). The bytes go to a new
// temporary file beside it, which takes the name only once the entry has
// decoded completely and matched its size and CRC-32; a file of that name is
// then replaced, and a link there is replaced, never followed. On any failure
// the temporary file is removed and nothing has the name. The entry's size is
// checked first (`check_entry_size`, against `free_bytes` or, without it, the
// free space of the folder's disk), and it may hold at most `max_size` bytes:
// one that declares more is refused before anything is written. Answers the
// number of bytes written; every error names the entry.
std::expected<uint64_t, std::string> extract_file(
    const Archive& archive, size_t index, int dir_fd, const std::string& name, uint64_t max_size,
    std::optional<uint64_t> free_bytes = std::nullopt);

}  // namespace corvane::zip
