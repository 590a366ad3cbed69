// The folder in which one skill install is put together.
#pragma once

// The folder in which one skill install is put together before it takes its
// name, so that an install that fails or is cut short never lists as
// installed.

#include "common/dir_fd.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace corvane::skills {

using dirfd::Fd;

// A new private folder in the skills folder, hidden by its leading "." (the
// list of installed skills skips such names). Unless it has taken its name,
// it is removed with everything in it when the object goes. The object holds
// a lock on the folder; folders that installs left behind when they were
// killed hold none and are removed when a later install starts, and by
// remove_stale_staging.
// Removes the folders of `skills_dir` that killed installs left behind;
// those of installs still running stay. Failures are ignored.
void remove_stale_staging(const std::filesystem::path& skills_dir);

class Staging {
 public:
  static std::expected<Staging, std::string> create(const std::filesystem::path& skills_dir);

  Staging(Staging&&) noexcept = default;
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  int fd() const { return dir_.fd; }
  std::filesystem::path path() const { return skills_dir_ / name_; }

  // Becomes the installed skill `name`; an installed skill of that name (or
  // whatever has that name) is removed.
  std::expected<void, std::string> replace(const std::string& name);

  // Becomes the installed skill `name` when there is none; otherwise its
  // entries move into that folder, replacing entries of the same name, and
  // the folder's other entries stay.
  std::expected<void, std::string> merge_into(const std::string& name);

 private:
  Staging(std::filesystem::path skills_dir, Fd skills, std::string name, Fd dir)
      : skills_dir_(std::move(skills_dir)),
        skills_(std::move(skills)),
        name_(std::move(name)),
        dir_(std::move(dir)) {}

  std::filesystem::path skills_dir_;
  Fd skills_;
  std::string name_;
  Fd dir_;
  bool renamed_ = false;
};

}  // namespace corvane::skills
