// Staging folders of skill installs and clearing what killed ones left.
#include "services/skills/staging.hpp"

#include "common/os_error.hpp"
#include "common/remove_tree.hpp"
#include "common/uuid.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".corvane-install-";
constexpr std::string_view kDiscardPrefix = ".corvane-discard-";

std::unexpected<std::string> failure(int err) {
  return std::unexpected(os_error_text(err));
}

std::string unique_name(std::string_view prefix) {
  return std::string(prefix) + uuid_v4().substr(0, 13);
}

// Folders of installs that were killed before they finished: an install
// holds a lock on its folder while it runs, and a killed one's lock goes with
// it.
void remove_stale(int skills) {
  auto entries = dirfd::list(skills);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!e.name.starts_with(kStagingPrefix) && !e.name.starts_with(kDiscardPrefix)) continue;
    Fd dir(::openat(skills, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) continue;
    if (::flock(dir.fd, LOCK_EX | LOCK_NB) != 0) continue;
    (void)tree::remove_tree_at(skills, e.name);
  }
}

// Moves the entries of `from` into `to`, replacing what has their names;
// folders present in both are merged.
std::expected<void, std::string> merge_dir(int from, int to) {
  auto entries = dirfd::list(from);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    const char* name = e.name.c_str();
    if (::renameat(from, name, to, name) == 0) continue;
    const int err = errno;
    if (e.is_dir && (err == ENOTEMPTY || err == EEXIST)) {
      Fd sub_from(::openat(from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_from.fd < 0) return failure(errno);
      Fd sub_to(::openat(to, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub_to.fd < 0) return failure(errno);
      if (auto ok = merge_dir(sub_from.fd, sub_to.fd); !ok) return ok;
      continue;
    }
    // A folder where a file (or link) was, or the other way round.
    if ((e.is_dir && err == ENOTDIR) || (!e.is_dir && err == EISDIR)) {
      if (auto ok = tree::remove_tree_at(to, e.name); !ok) return ok;
      if (::renameat(from, name, to, name) != 0) return failure(errno);
      continue;
    }
    return failure(err);
  }
  return {};
}

}  // namespace

void remove_stale_staging(const stdfs::path& skills_dir) {
  Fd skills(::open(skills_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (skills.fd >= 0) remove_stale(skills.fd);
}

std::expected<Staging, std::string> Staging::create(const stdfs::path& skills_dir) {
  Fd skills(::open(skills_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (skills.fd < 0) return failure(errno);
  remove_stale(skills.fd);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = unique_name(kStagingPrefix);
    if (::mkdirat(skills.fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return failure(errno);
    }
    Fd dir(::openat(skills.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
      const int err = errno;
      ::unlinkat(skills.fd, name.c_str(), AT_REMOVEDIR);
      return failure(err);
    }
    // Held until the object goes. A cleaner may have taken the folder before
    // the lock: then the name no longer leads to it, and a new one is made.
    // Where the file system has no locks, no cleaner can take it either.
    if (::flock(dir.fd, LOCK_EX) == 0) {
      struct stat held {};
      struct stat named {};
      if (::fstat(dir.fd, &held) != 0 ||
          ::fstatat(skills.fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
        continue;
      }
    }
    return Staging(skills_dir, std::move(skills), std::move(name), std::move(dir));
  }
  return failure(EEXIST);
}

Staging::~Staging() {
  if (skills_.fd < 0 || renamed_) return;
  (void)tree::remove_tree_at(skills_.fd, name_);
}

std::expected<void, std::string> Staging::replace(const std::string& name) {
  if (::renameat(skills_.fd, name_.c_str(), skills_.fd, name.c_str()) != 0) {
    if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR) return failure(errno);
    // Set the old one aside first, so that the new one takes the name in one
    // step, then remove it.
    const std::string discard = unique_name(kDiscardPrefix);
    if (::renameat(skills_.fd, name.c_str(), skills_.fd, discard.c_str()) != 0) {
      return failure(errno);
    }
    if (::renameat(skills_.fd, name_.c_str(), skills_.fd, name.c_str()) != 0) {
      const int err = errno;
      ::renameat(skills_.fd, discard.c_str(), skills_.fd, name.c_str());
      return failure(err);
    }
    (void)tree::remove_tree_at(skills_.fd, discard);
  }
  renamed_ = true;
  ::fchmod(dir_.fd, 0755);
  return {};
}

std::expected<void, std::string> Staging::merge_into(const std::string& name) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::renameat(skills_.fd, name_.c_str(), skills_.fd, name.c_str()) == 0) {
      renamed_ = true;
      ::fchmod(dir_.fd, 0755);
      return {};
    }
    const int err = errno;
    if (err == ENOTDIR) {
      // A link of that name is replaced; anything else that is not a folder
      // stays and fails the install.
      struct stat st {};
      if (::fstatat(skills_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISLNK(st.st_mode)) return failure(EEXIST);
      if (::unlinkat(skills_.fd, name.c_str(), 0) != 0 && errno != ENOENT) return failure(errno);
      continue;
    }
    if (err != ENOTEMPTY && err != EEXIST) return failure(err);
    Fd target(::openat(skills_.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (target.fd < 0) {
      if (errno == ENOENT) continue;
      return failure(errno);
    }
    return merge_dir(dir_.fd, target.fd);
  }
  return failure(EEXIST);
}

}  // namespace corvane::skills
