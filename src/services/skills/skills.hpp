// Skills: the prebuilt library and the skills installed under a storage root.
#pragma once

// Skills: the prebuilt skill library, the skills installed under a storage
// root (`<root>/skills/<name>/`), their manifests and per-skill configuration.

#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::skills {

// One skill of the library.
struct GlobalSkillInfo {
  std::string short_name;  // the folder's own name
  std::string tool_name;   // path relative to the library, joined with "/"
  std::string source_dir;  // the folder's path, lossy UTF-8
};

struct SkillInstallResult {
  std::string skill_name;
  std::string tool_name;
};

json::Ordered to_json(const std::vector<GlobalSkillInfo>& skills);
json::Ordered to_json(const SkillInstallResult& result);

// Refuses a skill name that is not one folder name: empty, ".", "..", or
// holding "/", "\" or NUL.
std::expected<void, std::string> check_skill_name(std::string_view name);

// CORVANE_SKILLS_LIBRARY as it stands, else the source tree's skills/library.
std::filesystem::path skills_library_path();

// `manifest.yaml` exists in `dir`, and `skill.md` or `SKILL.md` does.
bool has_manifest_and_skill(const std::filesystem::path& dir);

// The library's skills, sorted by short name (stable).
std::vector<GlobalSkillInfo> list_available();

// Copies a library skill into `<root>/skills/<shortName>`, writes its
// descriptor and runs `npm install` when it has a package.json. The copy is
// made in a private folder beside the destination and replaces an installed
// skill of that name only once it is complete.
std::expected<SkillInstallResult, std::string> install_global_skill(
    const std::filesystem::path& root, std::string_view skill_name);

// Names of the folders under `<root>/skills`, ascending.
std::expected<std::vector<std::string>, std::string> list_installed(
    const std::filesystem::path& root);

// Removes `<root>/skills/<name>` however deep its folders go.
std::expected<void, std::string> uninstall_global_skill(const std::filesystem::path& root,
                                                        std::string_view name);

// Writes `skill.json` into `dir` unless it exists, with the secret keys of
// `dir/manifest.yaml`.
std::expected<void, std::string> write_descriptor_if_missing(const std::filesystem::path& dir,
                                                             std::string_view description,
                                                             std::string_view name,
                                                             std::string_view tool_name);

// Runs `npm install --ignore-scripts` in `dir`: the dependencies are
// installed, but no install script of the package or of its dependencies
// runs. npm reads no configuration of the package (its `.npmrc` is set aside
// for the run) nor of the user or the system; its cache and logs stay in a
// folder of `dir` that is removed afterwards, and `git` is the one on the
// PATH. Without npm: "npm is not available. Ensure
// Node.js and npm are installed." A failure npm reports as a missing package
// answers `failure_prefix` followed by npm's standard error; other failures
// of npm are ignored.
std::expected<void, std::string> run_npm_install(const std::filesystem::path& dir,
                                                 std::string_view failure_prefix);

// Manifests and configuration of installed skills.
std::expected<json::Value, std::string> get_global_skill_manifest(const std::filesystem::path& root,
                                                                  std::string_view name);
std::expected<json::Value, std::string> get_global_skill_config(const std::filesystem::path& root,
                                                                std::string_view name);
std::expected<void, std::string> set_global_skill_config(const std::filesystem::path& root,
                                                         std::string_view name,
                                                         const json::Value& config);
std::expected<bool, std::string> is_global_skill_configured(const std::filesystem::path& root,
                                                            std::string_view name);

}  // namespace corvane::skills
