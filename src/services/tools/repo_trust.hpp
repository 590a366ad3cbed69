// Git repositories that a run nobody approved could have made.
//
// Such runs see the project's own repository read-only, whole, so nothing
// they do changes what git reads as settings or runs as code there. A
// repository they make themselves (at the project's top when it had none, or
// nested in a folder) is theirs, though: approved commands in it run git
// with its hooks and file-system monitor pinned off.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tools::repo_trust {

// The entries of the project's repository that such runs keep read-only:
// `.git` whole and, when it is a file that names a folder elsewhere in the
// project (a linked worktree, a submodule), that folder and its common
// folder. Those that exist.
std::vector<std::string> protected_entries(const std::filesystem::path& project);

// What `<project>/.git` is now; nothing when it is missing.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const Identity&, const Identity&) = default;
};
std::optional<Identity> top_repository(const std::filesystem::path& project);

// After a run nobody approved: a `.git` at the project's top that was not
// there before it, as `before` saw it, is recorded as made by such a run, in
// the program's own data folder, which such runs cannot change.
void note_run_ended(const std::filesystem::path& project, const std::optional<Identity>& before);

// For an approved command in `cwd` of the project whose storage root is
// `storage_root`: when the repository git finds from `cwd` is one such a
// run could have made (nested in the project, or the top one recorded
// above), `env` gets git's hooks and file-system monitor pinned off.
void pin_untrusted(std::map<std::string, std::string>& env, const std::string& storage_root,
                   const std::optional<std::string>& cwd);

}  // namespace corvane::tools::repo_trust
