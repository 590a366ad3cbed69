#include "common/files.hpp"

#include "common/os_error.hpp"
#include "common/uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace corvane::files {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr size_t kTempHexDigits = 8;
constexpr std::string_view kTempSuffix = ".tmp";
// A temporary untouched for longer belongs to a write that was cut short.
constexpr time_t kStaleAfterSeconds = 60 * 60;

std::string temp_name(const std::string& name) {
  return "." + name + "." + uuid_v4().substr(0, kTempHexDigits) + std::string(kTempSuffix);
}

// True for the names temp_name gives: ".<name>.<8 lower-case hex>.tmp".
bool is_temp_name(std::string_view n) {
  if (n.size() < 3 + kTempHexDigits + kTempSuffix.size() || n.front() != '.' ||
      !n.ends_with(kTempSuffix)) {
    return false;
  }
  n.remove_suffix(kTempSuffix.size());
  const auto hex = n.substr(n.size() - kTempHexDigits);
  n.remove_suffix(kTempHexDigits);
  return n.back() == '.' && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Removes the temporaries of interrupted writes from `dir`: regular files
// named like ours, owned by this user and not modified for an hour. Anything
// else, a write in progress included, stays. Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const time_t now = ::time(nullptr);
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!is_temp_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == me && now - st.st_mtime > kStaleAfterSeconds) {
      ::unlinkat(dfd, e->d_name, 0);
    }
  }
  ::closedir(d);
}

// Writes `content` to a new temporary file for `name` in `dir` and flushes it
// to disk. When `mode_of` is a file, the temporary takes its permissions.
std::expected<std::filesystem::path, std::string> write_temporary(
    const std::filesystem::path& dir, const std::string& name, std::string_view content,
    const std::filesystem::path& mode_of) {
  auto tmp = dir / temp_name(name);
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int err) -> std::expected<std::filesystem::path, std::string> {
    ::unlink(tmp.c_str());
    return std::unexpected(os_error_text(err));
  };
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(f.fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail(errno);
  struct stat st {};
  if (!mode_of.empty() && ::stat(mode_of.c_str(), &st) == 0) ::fchmod(f.fd, st.st_mode & 07777);
  const int closed = ::close(f.fd);
  f.fd = -1;
  if (closed != 0) return fail(errno);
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

}  // namespace

std::expected<std::string, std::string> read(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view content) {
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  remove_stale_temporaries(dir);
  // Keep the permissions of the file being replaced.
  auto tmp = write_temporary(dir, path.filename().string(), content, path);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return std::unexpected(os_error_text(err));
  }
  return {};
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
    err = move_without_replacing(*tmp, target);
    if (err == 0) return target;
  }
  ::unlink(tmp->c_str());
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
