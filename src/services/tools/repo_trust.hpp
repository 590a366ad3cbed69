// Which git repository of a project the program trusts.
//
// Trust is positive and one way: the repository at the project's top that
// the person had when the program first saw the folder, or that an approved
// command made there, recorded by identity in the program's own data folder
// (which runs nobody approved cannot change). Every other repository in the
// project (nested ones, one a run made at the top, one whose `.git` a run
// replaced) may hold settings and code of such a run: approved git commands
// in it run in the sandbox (see git_guard.hpp).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tools::repo_trust {

// The folder a `.git` file (`gitdir: PATH`) names, relative to its own
// folder, links followed; nothing when `file` is no such file.
std::optional<std::filesystem::path> git_file_target(const std::filesystem::path& file);

// What `<project>/.git` is now; nothing when it is missing.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};
std::optional<Identity> top_repository(const std::filesystem::path& project);

// The trusted repository of a project: its `.git` entry as recorded, and the
// folder git keeps it in (the entry itself, or the folder a `.git` file
// names).
struct Trusted {
  std::filesystem::path entry;
  Identity id;
  std::filesystem::path git_dir;
};

// The first time the program sees `project` (links followed), what its top
// holds is recorded: the person had it. Not so in a folder that lies in
// another project (a run there may have made it), nor a `.git` that an
// earlier version of the program recorded as made by a run nobody approved.
void note_project_seen(const std::filesystem::path& project);

// The trusted repository of `project`, when `.git` at its top is still the
// one recorded.
std::optional<Trusted> trusted_repository(const std::filesystem::path& project);

// After an approved command that ran where no repository was: a `.git` at
// the project's top that was not there before (`before`) is the command's,
// and trusted from now on.
void note_made_by_approved(const std::filesystem::path& project,
                           const std::optional<Identity>& before);

// The entries of the trusted repository that runs nobody approved keep
// read-only: `.git` whole and, when it is a file that names a folder
// elsewhere in the project (a linked worktree, a submodule), that folder
// and its common folder. None when the project has no trusted repository.
std::vector<std::string> protected_entries(const std::filesystem::path& project);

}  // namespace corvane::tools::repo_trust
