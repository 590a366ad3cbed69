// Reading and writing whole regular files.
#include "common/files.hpp"

#include "common/os_error.hpp"
#include "common/uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

namespace corvane::files {
namespace {

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `content`; gives 0 or the errno.
int write_all(int fd, std::string_view content) {
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

std::string too_large(uint64_t limit) {
  return fmt::format("the file is larger than the limit of {} bytes", limit);
}

// The rest of the open file `fd`; more than `limit` bytes are refused.
std::expected<std::string, std::string> read_up_to(int fd, uint64_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    // A file may grow while it is read, or say nothing of its size.
    if (out.size() + static_cast<size_t>(n) > limit) return std::unexpected(too_large(limit));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

constexpr size_t kTempHexDigits = 8;
// Temporaries carry this program's mark in their names, so that cleaning up
// never takes a file of the same form that someone else made.
constexpr std::string_view kTempMark = "corvane-";
constexpr std::string_view kTempSuffix = ".tmp";

// The longest name a file of `dir` may have, in bytes.
size_t name_limit(const std::filesystem::path& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// The longest start of `name` of at most `bytes` bytes that does not end inside
// a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t end = bytes;
  // Continuation bytes (10xxxxxx) belong to the character before them.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  // A name that is no UTF-8 at all is cut where it must be.
  return name.substr(0, end > 0 ? end : bytes);
}

// ".<name>.corvane-<8 hex>.tmp", the name cut short as far as needed for the
// whole to fit the folder's name limit: a target of the longest name allowed
// still gets a temporary beside it.
std::string temp_name(const std::string& name, size_t limit) {
  const size_t tail = 2 + kTempMark.size() + kTempHexDigits + kTempSuffix.size();
  const auto kept = utf8_prefix(name, limit > tail ? limit - tail : 0);
  return fmt::format(".{}.{}{}{}", kept, kTempMark, uuid_v4().substr(0, kTempHexDigits),
                     kTempSuffix);
}

// True for the names temp_name gives: ".<name>.corvane-<8 lower-case hex>.tmp".
bool is_temp_name(std::string_view n) {
  const size_t tail = 1 + kTempMark.size() + kTempHexDigits + kTempSuffix.size();
  if (n.size() < 2 + tail || n.front() != '.' || !n.ends_with(kTempSuffix)) return false;
  n.remove_suffix(kTempSuffix.size());
  const auto hex = n.substr(n.size() - kTempHexDigits);
  n.remove_suffix(kTempHexDigits);
  if (!n.ends_with(kTempMark)) return false;
  n.remove_suffix(kTempMark.size());
  return n.back() == '.' && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Removes the temporaries of writes that were cut short from `dir`: regular
// files named like ours, owned by this user, that no writer holds. A writer
// holds a lock on its temporary until it has taken the target's name, and a
// killed writer's lock goes with it, so a write in progress stays and a
// leftover goes at the next write. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    Fd f{::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (f.fd < 0) continue;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

// A temporary file being written; it stays locked while the object lives.
struct Temporary {
  std::filesystem::path path;
  Fd file;
};

// Writes `content` to a new temporary file for `name` in `dir` and flushes it
// to disk. When `mode` is given the temporary has exactly those permissions;
// otherwise, when `mode_of` is a file, it takes that file's.
std::expected<Temporary, std::string> write_temporary(const std::filesystem::path& dir,
                                                      const std::string& name,
                                                      std::string_view content,
                                                      const std::filesystem::path& mode_of,
                                                      std::optional<mode_t> mode = {}) {
  Temporary tmp;
  const size_t limit = name_limit(dir);
  for (;;) {
    tmp.path = dir / temp_name(name, limit);
    tmp.file.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode ? *mode : 0666);
    if (tmp.file.fd < 0) return std::unexpected(os_error_text(errno));
    // A cleaner may have taken the file between its creation and the lock:
    // then it has no name any more, and a fresh one is made. Where the file
    // system has no locks, no cleaner can take it either.
    struct stat st {};
    if (::flock(tmp.file.fd, LOCK_EX) != 0 || (::fstat(tmp.file.fd, &st) == 0 && st.st_nlink > 0)) {
      break;
    }
    ::close(tmp.file.fd);
    tmp.file.fd = -1;
  }
  auto fail = [&](int err) -> std::expected<Temporary, std::string> {
    ::unlink(tmp.path.c_str());
    return std::unexpected(os_error_text(err));
  };
  if (mode) {
    if (::fchmod(tmp.file.fd, *mode) != 0) return fail(errno);
  } else {
    struct stat st {};
    if (!mode_of.empty() && ::stat(mode_of.c_str(), &st) == 0) {
      ::fchmod(tmp.file.fd, st.st_mode & 07777);
    }
  }
  if (auto ok = write_all(tmp.file.fd, content); ok != 0) return fail(ok);
  if (::fsync(tmp.file.fd) != 0) return fail(errno);
  return tmp;
}

// Moves `from` to `to` unless a file is there already. Gives 0 or the errno.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename that way: a second name fails the same when
  // taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

std::expected<void, std::string> replace_with(const std::filesystem::path& path,
                                              std::string_view content,
                                              std::optional<mode_t> mode) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  remove_stale_temporaries(dir);
  // Keep the permissions of the file being replaced.
  auto tmp = write_temporary(dir, path.filename().string(), content, path, mode);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->path.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->path.c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> read(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  return read_up_to(f.fd, std::numeric_limits<uint64_t>::max());
}

std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path,
                                                     uint64_t limit) {
  // Looked at before opening: opening a FIFO waits for a writer, and opening
  // a device may do something.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  // The name may have been given to something else in between.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
  if (static_cast<uint64_t>(st.st_size) > limit) return std::unexpected(too_large(limit));
  return read_up_to(f.fd, limit);
}

std::expected<void, std::string> write_in_place(const std::filesystem::path& path,
                                                std::string_view content) {
  Fd f{::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(kNotRegular));
  // The room is taken first, so that a full disk fails the write before any
  // byte of the file changes.
  if (!content.empty()) {
    const int err = ::posix_fallocate(f.fd, 0, static_cast<off_t>(content.size()));
    if (err != 0 && err != EOPNOTSUPP && err != EINVAL) return std::unexpected(os_error_text(err));
  }
  if (::lseek(f.fd, 0, SEEK_SET) != 0) return std::unexpected(os_error_text(errno));
  if (int err = write_all(f.fd, content); err != 0) return std::unexpected(os_error_text(err));
  if (::ftruncate(f.fd, static_cast<off_t>(content.size())) != 0 || ::fsync(f.fd) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content) {
  return replace_with(path, content, std::nullopt);
}

std::expected<void, std::string> write_private(const std::filesystem::path& path,
                                               std::string_view content) {
  return replace_with(path, content, mode_t{0600});
}

std::expected<std::filesystem::path, std::string> write_new(
    const std::filesystem::path& dir, const std::function<std::string(int)>& name, int tries,
    std::string_view content) {
  if (tries <= 0) return std::unexpected(os_error_text(EEXIST));
  remove_stale_temporaries(dir);
  auto tmp = write_temporary(dir, name(0), content, {});
  if (!tmp) return std::unexpected(tmp.error());
  int err = EEXIST;
  for (int n = 0; n < tries && err == EEXIST; ++n) {
    auto target = dir / name(n);
    err = move_without_replacing(tmp->path, target);
    if (err == 0) return target;
  }
  ::unlink(tmp->path.c_str());
  return std::unexpected(os_error_text(err));
}

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

std::expected<std::filesystem::path, std::string> current_dir() {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return std::filesystem::path(buf);
    }
    if (errno != ERANGE) return std::unexpected(os_error_text(errno));
    buf.resize(buf.size() * 2);
  }
}

bool exists_followed(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace corvane::files
