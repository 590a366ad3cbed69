// Which git repository of a project the program trusts.
#include "services/tools/repo_trust.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "services/tools/trust_record.hpp"

#include <sys/stat.h>

#include <mutex>

namespace corvane::tools::repo_trust {

namespace fs = std::filesystem;

namespace {

// Held from the read of the trusted record to its write, so that two threads noting different
// projects cannot each write back a copy that lacks the other's entry.
std::mutex record_mutex;

// The folder a `gitdir: PATH` or a `commondir` file names, relative to
// `base`.
std::optional<fs::path> named_folder(const fs::path& file, const fs::path& base,
                                     std::string_view prefix) {
  auto text = files::read(file);
  if (!text) return std::nullopt;
  std::string_view line = text::trim(*text);
  if (!line.starts_with(prefix)) return std::nullopt;
  line = text::trim(line.substr(prefix.size()));
  if (line.empty()) return std::nullopt;
  // With `base` /p/w, the text `gitdir: ../data/w` gives /p/w/../data/w, which is then resolved;
  // an absolute path is taken without `base`.
  fs::path named(std::string{line});
  return paths::resolved(named.is_absolute() ? named : base / named);
}

// Trusted repositories by project: `null` for a project seen without one.
constexpr std::string_view kTrusted = "trusted-repositories.json";
// What earlier versions recorded: `.git` folders runs nobody approved made.
constexpr std::string_view kLegacyUntrusted = "untrusted-repositories.json";

// Both numbers have to match, since an inode number is unique only within its device. Both callers
// check that the entry is an object first.
bool same(const json::Value& entry, const Identity& id) {
  return entry.value("dev", uint64_t{0}) == static_cast<uint64_t>(id.dev) &&
         entry.value("ino", uint64_t{0}) == static_cast<uint64_t>(id.ino);
}

// Path and identity must both match, so a `.git` with another inode at the same path is not held
// to the old entry. A missing record reads as an empty array and matches nothing.
bool recorded_as_made_by_a_run(const fs::path& project, const Identity& id) {
  auto file = trust_record_file(kLegacyUntrusted);
  if (!file) return false;
  for (const auto& entry : read_trust_record(*file, json::Value::array())) {
    if (entry.is_object() && entry.value("path", "") == project.native() && same(entry, id))
      return true;
  }
  return false;
}

// Where git keeps the repository whose `.git` entry is `entry`.
fs::path git_dir_of(const fs::path& entry) {
  // lstat does not follow links: a `.git` that is a symbolic link is no regular file here and goes
  // to the resolving return below, as does a file that names no folder.
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto dir = git_file_target(entry)) return *dir;
  }
  return paths::resolved(entry);
}

// The git folder is worked out once, when the entry is recorded. trusted_repository hands back
// this stored path, so a later edit of a `.git` file that keeps its inode does not change the
// folder reported.
json::Value entry_for(const fs::path& project, const Identity& id) {
  const fs::path entry = project / ".git";
  return json::Value{{"dev", static_cast<uint64_t>(id.dev)},
                     {"ino", static_cast<uint64_t>(id.ino)},
                     {"gitDir", git_dir_of(entry).native()}};
}

}  // namespace

std::optional<fs::path> git_file_target(const fs::path& file) {
  return named_folder(file, file.parent_path(), "gitdir:");
}

std::optional<Identity> top_repository(const fs::path& project) {
  struct stat st {};
  // The identity of a symbolic link is that of the link, not of its target. A failed lstat counts
  // as no repository.
  if (::lstat((project / ".git").c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

void note_project_seen(const fs::path& project_path) {
  const fs::path project = paths::resolved(project_path);
  auto file = trust_record_file(kTrusted);
  if (!file) return;
  std::lock_guard lock(record_mutex);
  json::Value all = read_trust_record(*file, json::Value::object());
  // The first sight decides. A `null` entry ends here too, so a `.git` that turns up later is not
  // taken over by this function.
  if (all.contains(project.native())) return;
  const auto now = top_repository(project);
  // A folder inside another project may hold what a run there made.
  const bool nested =
      project.has_relative_path() && paths::enclosing_project(project.parent_path()).has_value();
  // A repository that fails one of these tests is stored as `null`, which still marks the project
  // as seen. With a project at /p, a first look at /p/sub records `null` even if /p/sub/.git
  // exists.
  all[project.native()] = now && !nested && !recorded_as_made_by_a_run(project, *now)
                              ? entry_for(project, *now)
                              : json::Value();
  (void)write_trust_record(*file, all);
}

std::optional<Trusted> trusted_repository(const fs::path& project_path) {
  const fs::path project = paths::resolved(project_path);
  const auto now = top_repository(project);
  if (!now) return std::nullopt;
  auto file = trust_record_file(kTrusted);
  if (!file) return std::nullopt;
  std::lock_guard lock(record_mutex);
  const json::Value all = read_trust_record(*file, json::Value::object());
  auto it = all.find(project.native());
  // A `null` entry is not an object and so gives nothing; a `.git` that was deleted and made anew
  // gives nothing once its device or inode number differs.
  if (it == all.end() || !it->is_object() || !same(*it, *now)) return std::nullopt;
  const std::string git_dir = it->value("gitDir", "");
  if (git_dir.empty()) return std::nullopt;
  return Trusted{project / ".git", *now, fs::path(git_dir)};
}

void note_made_by_approved(const fs::path& project_path, const std::optional<Identity>& before) {
  const fs::path project = paths::resolved(project_path);
  const auto now = top_repository(project);
  // Equal identities mean the command left the entry in place, so the record stays as it was.
  if (!now || now == before) return;
  auto file = trust_record_file(kTrusted);
  if (!file) return;
  std::lock_guard lock(record_mutex);
  json::Value all = read_trust_record(*file, json::Value::object());
  // Replaces what the first sight stored, a `null` included.
  all[project.native()] = entry_for(project, *now);
  (void)write_trust_record(*file, all);
}

std::vector<std::string> protected_entries(const fs::path& project) {
  std::vector<std::string> out;
  const auto trusted = trusted_repository(project);
  if (!trusted) return out;
  out.push_back(trusted->entry.native());
  struct stat st {};
  // A `.git` folder is covered by the one entry above; only a `.git` file leads on to other
  // folders.
  if (::lstat(trusted->entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  // A linked worktree or a submodule: the folder its file names, and the
  // common folder that one names, where the run could change them.
  const fs::path& dir = trusted->git_dir;
  if (paths::lies_within(dir, project)) out.push_back(dir.native());
  // For a recorded folder /p/data/worktrees/w whose `commondir` holds `../..`, this gives /p/data,
  // which lies in the project /p and is listed too. Without that file nothing is added.
  if (auto common = named_folder(dir / "commondir", dir, "")) {
    if (paths::lies_within(*common, project)) out.push_back(common->native());
  }
  return out;
}

}  // namespace corvane::tools::repo_trust
