// Removing a folder tree with a bounded number of open descriptors.
#include "common/remove_tree.hpp"

#include "common/dir_fd.hpp"
#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace corvane::tree {
namespace {

using dirfd::Fd;

std::unexpected<std::string> failure(int err) {
  return std::unexpected(os_error_text(err));
}

// One folder on the way down: its name in its parent, its identity, and the
// sub-folders still to remove.
struct Level {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> subdirs;
};

// Removes everything in `dir` that is not a folder and lists the folders.
std::expected<void, std::string> empty_files(int dir, Level& level) {
  auto entries = dirfd::list(dir);
  if (!entries) return std::unexpected(entries.error());
  for (auto& e : *entries) {
    if (e.is_dir) {
      level.subdirs.push_back(std::move(e.name));
    } else if (::unlinkat(dir, e.name.c_str(), 0) != 0 && errno != ENOENT) {
      return failure(errno);
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> remove_tree_at(int parent_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failure(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return failure(errno);
    return {};
  }

  Fd current(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (current.fd < 0) return failure(errno);
  if (::fstat(current.fd, &st) != 0) return failure(errno);
  std::vector<Level> path;
  path.push_back(Level{.name = name, .dev = st.st_dev, .ino = st.st_ino});
  if (auto ok = empty_files(current.fd, path.back()); !ok) return ok;

  while (true) {
    Level& top = path.back();
    if (!top.subdirs.empty()) {
      const std::string sub = std::move(top.subdirs.back());
      top.subdirs.pop_back();
      Fd next(::openat(current.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.fd < 0) {
        if (errno == ENOENT) continue;
        // Replaced by a file or a link since it was listed.
        if (errno == ENOTDIR || errno == ELOOP) {
          if (::unlinkat(current.fd, sub.c_str(), 0) != 0 && errno != ENOENT) {
            return failure(errno);
          }
          continue;
        }
        return failure(errno);
      }
      if (::fstat(next.fd, &st) != 0) return failure(errno);
      current = std::move(next);
      path.push_back(Level{.name = sub, .dev = st.st_dev, .ino = st.st_ino});
      if (auto ok = empty_files(current.fd, path.back()); !ok) return ok;
      continue;
    }

    // This folder is empty: step up and remove it.
    const std::string done = std::move(top.name);
    path.pop_back();
    if (path.empty()) {
      current = Fd(-1);
      if (::unlinkat(parent_fd, done.c_str(), AT_REMOVEDIR) != 0) return failure(errno);
      return {};
    }
    Fd up(::openat(current.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.fd < 0) return failure(errno);
    if (::fstat(up.fd, &st) != 0) return failure(errno);
    if (st.st_dev != path.back().dev || st.st_ino != path.back().ino) {
      // Moved while it was being removed: the walk would leave the tree.
      return failure(ESTALE);
    }
    current = std::move(up);
    if (::unlinkat(current.fd, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return failure(errno);
    }
  }
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  if (!target.has_filename()) target = target.parent_path();
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return failure(EINVAL);
  const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.fd < 0) return failure(errno);
  return remove_tree_at(parent_fd.fd, name);
}

}  // namespace corvane::tree
