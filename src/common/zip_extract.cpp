// Writing archive entries to disk within size limits.
#include "common/zip_extract.hpp"

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace corvane::zip {
namespace {

// The longest file name, in bytes, that `temp_name` may build; 255 is the usual limit for one path
// component on Linux file systems.
constexpr size_t kMaxNameLength = 255;

// Entry names are raw bytes that may not be UTF-8, so the name goes through `lossy_utf8` before it
// enters an error text.
std::unexpected<std::string> named_error(const Entry& entry, std::string_view what) {
  return std::unexpected(
      fmt::format("Cannot extract '{}': {}", text::lossy_utf8(entry.name), what));
}

// `write` may take only part of the buffer, so the loop drops what was taken and goes on with the
// rest. A call interrupted by a signal before writing anything is repeated, and an empty piece
// succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A hidden name beside `name`, short enough for any name that fits.
std::string temp_name(const std::string& name) {
  const std::string tag = uuid_v4().substr(0, 8);
  // The 6 counts the two dots and ".tmp". With an 8-character tag, a name of 241 bytes still fits
  // (241 + 8 + 6 = 255); from 242 on the name is left out.
  if (name.size() + tag.size() + 6 > kMaxNameLength) return fmt::format(".{}.tmp", tag);
  return fmt::format(".{}.{}.tmp", name, tag);
}

}  // namespace

std::optional<uint64_t> free_space(int dir_fd) {
  struct statvfs vfs {};
  if (::fstatvfs(dir_fd, &vfs) != 0) return std::nullopt;
  // The product of block count and block size is taken in 128 bits and capped at the 64-bit
  // maximum, so a huge disk cannot wrap round to a small figure.
  const unsigned __int128 free_bytes =
      static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
  return static_cast<uint64_t>(
      std::min<unsigned __int128>(free_bytes, std::numeric_limits<uint64_t>::max()));
}

uint64_t spare_room(uint64_t free_bytes) {
  // With 100 bytes free the margin is 10 and 90 may be used; with 20 GiB free a tenth would be 2
  // GiB, so the 1 GiB cap applies and 19 GiB remain.
  return free_bytes - std::min(free_bytes / 10, kMaxFreeSpaceMargin);
}

std::expected<void, std::string> check_entry_size(const Entry& entry,
                                                  std::optional<uint64_t> free_bytes) {
  const uint64_t size = entry.uncompressed_size;
  // The division guards the multiplication: when the product would overflow, no 64-bit size can
  // exceed it, so the entry is not too dense. For 10 compressed bytes, 10000 pass and 10001 are
  // refused; for 0, only an empty entry passes.
  const bool too_dense =
      entry.compressed_size <= std::numeric_limits<uint64_t>::max() / kMaxExpansion &&
      size > entry.compressed_size * kMaxExpansion;
  if (too_dense) {
    return std::unexpected(fmt::format(
        "Refusing archive entry '{}': its {} bytes are more than {} times its compressed size",
        text::lossy_utf8(entry.name), size, kMaxExpansion));
  }
  // Without a figure for the free space this check is skipped, and only the expansion limit holds.
  if (free_bytes) {
    if (size > spare_room(*free_bytes)) {
      return std::unexpected(fmt::format(
          "Refusing archive entry '{}': its {} bytes would leave less than {} bytes free on its "
          "disk, which has {} free",
          text::lossy_utf8(entry.name), size, *free_bytes - spare_room(*free_bytes), *free_bytes));
    }
  }
  return {};
}

mode_t file_mode(const Entry& entry) {
  mode_t mode = 0644;
  if (auto unix_mode = entry.unix_mode()) {
    const uint32_t type = *unix_mode & S_IFMT;
    // A type of 0 means the mode carries permission bits alone and counts as a regular file. The
    // mask takes over execute bits only, never setuid or write bits: 0100700 gives 0744, while a
    // symbolic link's 0120777 stays 0644.
    if (type == 0 || type == S_IFREG) mode |= *unix_mode & 0111;
  }
  return mode;
}

std::expected<uint64_t, std::string> extract_file(const Archive& archive, size_t index, int dir_fd,
                                                  const std::string& name, uint64_t max_size,
                                                  std::optional<uint64_t> free_bytes) {
  if (index >= archive.entries().size()) return std::unexpected(fmt::format("no entry {}", index));
  const Entry& entry = archive.entries()[index];
  if (!free_bytes) free_bytes = free_space(dir_fd);
  if (auto ok = check_entry_size(entry, free_bytes); !ok) return std::unexpected(ok.error());
  if (entry.uncompressed_size > max_size) {
    return std::unexpected(
        fmt::format("Refusing archive entry '{}': its {} bytes are more than the {} allowed",
                    text::lossy_utf8(entry.name), entry.uncompressed_size, max_size));
  }

  std::string temp;
  int fd = -1;
  // Only a name that is already taken is worth another try with a new tag; any other error ends
  // the loop at once, with `errno` still holding its cause. O_EXCL makes sure that the file is
  // new, so the later unlink removes nothing that was there before.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temp_name(name);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  file_mode(entry));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return named_error(entry, os_error_text(errno));

  uint64_t written = 0;
  auto done = archive.extract(
      index,
      [&](std::string_view piece) -> std::expected<void, std::string> {
        if (auto ok = write_all(fd, piece); !ok) return named_error(entry, ok.error());
        written += piece.size();
        return {};
      },
      max_size);
  // `close` comes first in the condition so that it runs after a failed extraction too. Its own
  // error counts only if nothing failed earlier, which keeps the first cause.
  if (::close(fd) != 0 && done) done = named_error(entry, os_error_text(errno));
  // Both names are in the same folder, so the rename replaces the target in one step and readers
  // see either the old file or the complete new one.
  if (done && ::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    done = named_error(entry, os_error_text(errno));
  }
  if (!done) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return std::unexpected(done.error());
  }
  return written;
}

}  // namespace corvane::zip
