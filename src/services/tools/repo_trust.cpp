// Git repositories that a run nobody approved could have made.
#include "services/tools/repo_trust.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "services/tools/child_run.hpp"
#include "services/tools/trust_record.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <mutex>
#include <system_error>

namespace corvane::tools::repo_trust {

namespace fs = std::filesystem;

namespace {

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
  fs::path named(std::string{line});
  return resolved_path(named.is_absolute() ? named : base / named);
}

constexpr std::string_view kRecords = "untrusted-repositories.json";

json::Value records() {
  auto file = trust_record_file(kRecords);
  return file ? read_trust_record(*file, json::Value::array()) : json::Value::array();
}

bool recorded(const fs::path& project, const Identity& id) {
  std::lock_guard lock(record_mutex);
  for (const auto& entry : records()) {
    if (!entry.is_object()) continue;
    if (entry.value("path", "") == project.native() &&
        entry.value("dev", uint64_t{0}) == static_cast<uint64_t>(id.dev) &&
        entry.value("ino", uint64_t{0}) == static_cast<uint64_t>(id.ino))
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> protected_entries(const fs::path& project) {
  std::vector<std::string> out;
  const fs::path git = project / ".git";
  struct stat st {};
  if (::lstat(git.c_str(), &st) != 0) return out;
  out.push_back(git.native());
  if (!S_ISREG(st.st_mode)) return out;
  // A linked worktree or a submodule: the folder its file names, and the
  // common folder that one names, where the run could change them.
  if (auto dir = named_folder(git, project, "gitdir:")) {
    if (lies_within(*dir, project)) out.push_back(dir->native());
    if (auto common = named_folder(*dir / "commondir", *dir, "")) {
      if (lies_within(*common, project)) out.push_back(common->native());
    }
  }
  return out;
}

std::optional<Identity> top_repository(const fs::path& project) {
  struct stat st {};
  if (::lstat((project / ".git").c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

void note_run_ended(const fs::path& project, const std::optional<Identity>& before) {
  const auto now = top_repository(project);
  if (!now || now == before) return;
  auto file = trust_record_file(kRecords);
  if (!file) return;
  std::lock_guard lock(record_mutex);
  json::Value all = read_trust_record(*file, json::Value::array());
  all.push_back(json::Value{{"path", project.native()},
                            {"dev", static_cast<uint64_t>(now->dev)},
                            {"ino", static_cast<uint64_t>(now->ino)}});
  (void)write_trust_record(*file, all);
}

void pin_untrusted(std::map<std::string, std::string>& env, const std::string& storage_root,
                   const std::optional<std::string>& cwd) {
  const auto project_path = project_of(storage_root);
  if (!project_path) return;
  const fs::path project = resolved_path(*project_path);
  const fs::path start =
      resolved_path(cwd && !text::trim(*cwd).empty() ? fs::path(*cwd) : fs::path("."));
  bool untrusted = false;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    struct stat st {};
    if (::lstat((dir / ".git").c_str(), &st) == 0) {
      if (!lies_within(dir, project)) return;
      untrusted = dir != project || recorded(project, Identity{st.st_dev, st.st_ino});
      break;
    }
    if (!dir.has_relative_path()) return;
  }
  if (!untrusted) return;
  // Appended to what the environment already sets the same way.
  size_t count = 0;
  if (auto it = env.find("GIT_CONFIG_COUNT"); it != env.end()) {
    const auto& v = it->second;
    std::from_chars(v.data(), v.data() + v.size(), count);
  }
  const std::pair<const char*, const char*> pins[] = {{"core.hooksPath", "/dev/null"},
                                                      {"core.fsmonitor", "false"}};
  for (const auto& [key, value] : pins) {
    env[fmt::format("GIT_CONFIG_KEY_{}", count)] = key;
    env[fmt::format("GIT_CONFIG_VALUE_{}", count)] = value;
    ++count;
  }
  env["GIT_CONFIG_COUNT"] = std::to_string(count);
}

}  // namespace corvane::tools::repo_trust
