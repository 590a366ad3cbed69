#include "common/files.hpp"

#include "common/os_error.hpp"
#include "common/uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace corvane::files {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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
  const auto tmp = dir / ("." + path.filename().string() + "." + uuid_v4().substr(0, 8) + ".tmp");
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (f.fd < 0) return std::unexpected(os_error_text(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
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
  // Keep the permissions of the file being replaced.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) ::fchmod(f.fd, st.st_mode & 07777);
  if (::close(f.fd) != 0) {
    f.fd = -1;
    return fail(errno);
  }
  f.fd = -1;
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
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
