// Folders reached through open descriptors.
#pragma once

// Folders reached through open descriptors: an owned descriptor and the
// listing of a folder by its descriptor.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace corvane::dirfd {

// An open descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
};

struct Entry {
  std::string name;
  bool is_dir = false;  // a folder, not a link to one
};

// The entries of the folder open as `dir`, without "." and ".."; `dir` stays
// open and unmoved. Errors are the system's text.
std::expected<std::vector<Entry>, std::string> list(int dir);

// Opens the folder `relative` below the folder `root` (itself opened as
// named), one folder at a time, never following a symbolic link on the way:
// a link in its place fails the open. The descriptor serves as the folder of
// later `*at` calls only (O_PATH). Errors are the system's text.
std::expected<Fd, std::string> open_beneath(const std::filesystem::path& root,
                                            const std::filesystem::path& relative);

}  // namespace corvane::dirfd
