// Owned folder descriptors and listing a folder through one.
#include "common/dir_fd.hpp"

#include "common/os_error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::dirfd {

// Closes owned descriptors, lists a folder through its descriptor, and opens a folder below a root
// one component at a time. Ownership rests on -1 meaning "none", so a moved-from Fd closes
// nothing. System failures are turned into text from errno, which has to be read before another
// call can change it.
Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

std::expected<std::vector<Entry>, std::string> list(int dir) {
  // The stream takes its own descriptor, so `dir` keeps its place.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(os_error_text(errno));
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int err = errno;
    ::close(copy);
    return std::unexpected(os_error_text(err));
  }
  std::vector<Entry> out;
  // readdir returns null both at the end and on failure, and only errno tells the two apart.
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems give no type, so it is looked up without following links; an entry that
    // cannot be examined counts as no folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({std::move(name), is_dir});
    // fstatat may have left errno set, which would pass for a readdir failure after the loop.
    errno = 0;
  }
  const int err = errno;
  ::closedir(stream);
  if (err != 0) return std::unexpected(os_error_text(err));
  return out;
}

std::expected<Fd, std::string> open_beneath(const std::filesystem::path& root,
                                            const std::filesystem::path& relative) {
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd dir{::open(root.c_str(), kFlags)};
  if (dir.fd < 0) return std::unexpected(os_error_text(errno));
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(os_error_text(EXDEV));
    Fd next{::openat(dir.fd, part.c_str(), kFlags)};
    if (next.fd < 0) return std::unexpected(os_error_text(errno));
    // Move assignment swaps, so next now holds the parent's descriptor and closes it as this pass
    // ends.
    dir = std::move(next);
  }
  return dir;
}

}  // namespace corvane::dirfd
