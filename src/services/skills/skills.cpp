// The skill library, installed skills, manifests and configuration.
#include "services/skills/skills.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/remove_tree.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "common/yaml.hpp"
#include "services/skills/staging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;

// Finds skills in a library folder tree, installs them under a storage root, and reads and writes
// the files kept beside them. An install looks the name up in the library listing, builds a copy
// with its descriptor in a staging folder, swaps that into place and then runs npm there if the
// skill has a package.json. The manifest and configuration calls work on the installed folder, and
// the configured check combines the two. No state is kept in memory between calls: each one reads
// the disk again.
constexpr std::string_view kCorvanePrefix = "@corvane/";

// Follows links, so a dangling link counts as missing, as does a path that cannot be examined.
bool path_exists(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The name must have passed check_skill_name or be a folder name from the library. Joining an
// absolute path discards what stands before it, so "/etc" would give "/etc" and not a folder under
// the root.
stdfs::path skill_dir(const stdfs::path& root, std::string_view name) {
  return root / "skills" / stdfs::path(std::string(name));
}

// True when a mapping key is text: a quoted or string-tagged scalar, or a
// plain one that does not read as a number, boolean or null.
bool is_text_key(const yaml::Node& key) {
  if (!key.is_scalar()) return false;
  // An unquoted 123 or true is resolved by its spelling and refused, while a quoted "123" goes on
  // to the tag test below and is text.
  if (key.is_untagged_plain()) return yaml::resolve_plain(key.text).is_string();
  static const std::set<std::string, std::less<>> non_text = {
      "tag:yaml.org,2002:int", "tag:yaml.org,2002:float", "tag:yaml.org,2002:bool",
      "tag:yaml.org,2002:null"};
  // Only these four tags rule a key out, so a scalar with a custom tag still counts as text.
  return !non_text.contains(key.tag);
}

// The value under the text key `name` of a mapping.
const yaml::Node* find_key(const yaml::Node& mapping, std::string_view name) {
  if (!mapping.is_mapping()) return nullptr;
  for (const auto& [k, v] : mapping.entries) {
    if (is_text_key(*k) && k->text == name) return v.get();
  }
  return nullptr;
}

// Parses a manifest text; a text without a document reads as null.
std::expected<yaml::NodePtr, std::string> parse_manifest(std::string_view text) {
  auto docs = yaml::parse_all(text);
  if (!docs) return std::unexpected(docs.error());
  if (docs->empty()) return yaml::NodePtr{};
  if (docs->size() > 1) return yaml::parse_one(text);  // answers the refusal
  return std::move(docs->front());
}

// The text keys of `config.keys`, in document order.
std::vector<std::string> secret_keys(const yaml::NodePtr& manifest) {
  std::vector<std::string> out;
  if (!manifest) return out;
  const yaml::Node* config = find_key(*manifest, "config");
  const yaml::Node* keys = config ? find_key(*config, "keys") : nullptr;
  if (!keys || !keys->is_mapping()) return out;
  for (const auto& [k, v] : keys->entries) {
    if (is_text_key(*k)) out.push_back(k->text);
  }
  return out;
}

// Copies a library skill folder; folders named node_modules are left out.
std::expected<void, std::string> copy_dir_recursive(const stdfs::path& from,
                                                    const stdfs::path& to) {
  std::vector<std::pair<stdfs::path, stdfs::path>> stack{{from, to}};
  while (!stack.empty()) {
    // The pair is moved out before the pop, because the entry is destroyed by it and later pushes
    // may reallocate the stack.
    auto [src, dst] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    stdfs::directory_iterator it(src, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      const stdfs::path target = dst / entry.path().filename();
      std::error_code type_ec;
      // The entry's own type is asked for, without following links, so a linked folder is never
      // walked and cannot lead the copy round in a circle.
      const auto own = entry.symlink_status(type_ec);
      if (!type_ec && stdfs::is_directory(own)) {
        if (entry.path().filename() == "node_modules") continue;
        stdfs::create_directories(target, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
        stack.emplace_back(entry.path(), target);
        continue;
      }
      stdfs::copy_file(entry.path(), target, stdfs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(os_error_text(ec.value()));
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop normally.
    // Without this test a partly read folder would pass for a complete copy.
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  return {};
}

// A start failure that means the program is not installed.
bool mentions_missing_program(std::string_view error) {
  return error.find("command not found") != std::string_view::npos ||
         error.find("ENOENT") != std::string_view::npos || process::is_not_found(error);
}

}  // namespace

json::Ordered to_json(const std::vector<GlobalSkillInfo>& skills) {
  json::Ordered out = json::Ordered::array();
  for (const auto& s : skills) {
    out.push_back(json::Ordered{
        {"shortName", s.short_name}, {"toolName", s.tool_name}, {"sourceDir", s.source_dir}});
  }
  return out;
}

json::Ordered to_json(const SkillInstallResult& result) {
  return json::Ordered{{"skillName", result.skill_name}, {"toolName", result.tool_name}};
}

std::expected<void, std::string> check_skill_name(std::string_view name) {
  // The length 3 is given because the set itself contains a NUL: built from the bare literal, the
  // view would stop before it and hold only the two slashes. Names that merely contain dots, such
  // as "a..b", pass.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return std::unexpected(fmt::format("Invalid skill name '{}'", text::lossy_utf8(name)));
  }
  return {};
}

stdfs::path skills_library_path() {
  // A value that is not valid UTF-8 is treated as if the variable were not set.
  if (auto value = env::get("CORVANE_SKILLS_LIBRARY"); value && text::is_valid_utf8(*value)) {
    return stdfs::path(*value);
  }
  // The source tree's skills/library folder: this file lies in
  // <tree>/src/services/skills.
  return stdfs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "skills" /
         "library";
}

bool has_manifest_and_skill(const stdfs::path& dir) {
  return path_exists(dir / "manifest.yaml") &&
         (path_exists(dir / "skill.md") || path_exists(dir / "SKILL.md"));
}

// Walks the library depth first and answers an empty list when it does not exist. A folder that
// cannot be read is passed over, so one bad folder does not hide the other skills.
std::vector<GlobalSkillInfo> list_available() {
  std::vector<GlobalSkillInfo> found;
  const stdfs::path library = skills_library_path();
  if (!path_exists(library)) return found;

  // Folders already walked, by device and inode: a link back to an ancestor
  // is not entered twice.
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::pair<stdfs::path, std::string>> stack{{library, ""}};
  while (!stack.empty()) {
    auto [dir, rel] = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // stat follows links, so a link and its target give the same device and inode pair, and the
    // second visit fails to insert.
    if (::stat(dir.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      std::error_code type_ec;
      // Unlike the copy, this follows links, so a linked folder can be a skill or be searched for
      // more.
      if (!stdfs::is_directory(entry.status(type_ec))) continue;
      const std::string name = entry.path().filename().string();
      if (!text::is_valid_utf8(name) || name.starts_with('.')) continue;
      std::string child_rel = rel.empty() ? name : fmt::format("{}/{}", rel, name);
      // A skill folder ends the descent, so skills nested inside another are not listed. With
      // library/web/search holding both files, the short name is "search" and the tool name
      // "web/search".
      if (has_manifest_and_skill(entry.path())) {
        found.push_back({.short_name = name,
                         .tool_name = std::move(child_rel),
                         .source_dir = text::lossy_utf8(entry.path().string())});
      } else {
        stack.emplace_back(entry.path(), std::move(child_rel));
      }
    }
  }
  // Skills in different folders may share a short name; those keep the order in which the walk met
  // them.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.short_name < b.short_name; });
  return found;
}

std::expected<void, std::string> write_descriptor_if_missing(const stdfs::path& dir,
                                                             std::string_view description,
                                                             std::string_view name,
                                                             std::string_view tool_name) {
  // An existing descriptor is kept as it is, and the manifest is then not even parsed, so errors
  // in it do not show here.
  if (path_exists(dir / "skill.json")) return {};
  std::vector<std::string> keys;
  if (path_exists(dir / "manifest.yaml")) {
    auto text = files::read(dir / "manifest.yaml");
    // A manifest that exists but cannot be read or parsed fails the call before anything is
    // written. Only a missing manifest leads to an empty key list.
    if (!text) return std::unexpected(text.error());
    auto manifest = parse_manifest(*text);
    if (!manifest) return std::unexpected(manifest.error());
    keys = secret_keys(*manifest);
  }
  json::Ordered tool{{"name", text::lossy_utf8(tool_name)}, {"secretKeys", keys}};
  json::Ordered descriptor{{"description", text::lossy_utf8(description)},
                           {"name", text::lossy_utf8(name)},
                           {"tools", json::Ordered::array({std::move(tool)})}};
  return files::write_atomic(dir / "skill.json", json::dump_pretty(descriptor));
}

std::expected<void, std::string> run_npm_install(const stdfs::path& dir,
                                                 std::string_view failure_prefix) {
  // npm's own files for this run, in a private folder of the skill folder
  // that goes afterwards: an empty configuration for the user and global
  // levels, its cache and its logs. The package's own configuration is set
  // aside there while npm runs, so that none of it applies: it could name a
  // program for npm to run (`git`, `script-shell`) or folders outside the
  // skill folder to write.
  const stdfs::path own = dir / ".corvane-npm";
  const stdfs::path project_config = dir / ".npmrc";
  const stdfs::path set_aside = own / "project.npmrc";
  (void)tree::remove_tree(own);
  // mkdir fails if the name still exists, even as a link, so the run starts in a new folder that
  // only the owner can enter.
  if (::mkdir(own.c_str(), 0700) != 0) return std::unexpected(os_error_text(errno));
  // Runs on every return below. The package's configuration must be moved back before the folder
  // is removed, as it lies inside that folder. The members are references, so the three paths must
  // be declared before this object in order to outlive it.
  struct Cleanup {
    const stdfs::path& own;
    const stdfs::path& set_aside;
    const stdfs::path& project_config;
    bool moved = false;
    ~Cleanup() {
      if (moved) ::rename(set_aside.c_str(), project_config.c_str());
      (void)tree::remove_tree(own);
    }
  } cleanup{own, set_aside, project_config};
  // A rename within the skill folder. ENOENT just means that the package has no configuration;
  // then moved stays false and nothing is put back.
  if (::rename(project_config.c_str(), set_aside.c_str()) == 0) {
    cleanup.moved = true;
  } else if (errno != ENOENT) {
    return std::unexpected(os_error_text(errno));
  }
  // npm refuses one file for both levels.
  const stdfs::path user_config = own / "user.npmrc";
  const stdfs::path global_config = own / "global.npmrc";
  for (const auto& config : {user_config, global_config}) {
    if (auto ok = files::write_private(config, ""); !ok) return std::unexpected(ok.error());
  }
  // Dependencies only: the package's own install scripts and those of its
  // dependencies are downloaded code and do not run.
  auto result = process::run(
      {.program = "npm",
       .args = {"install", "--ignore-scripts", "--userconfig=" + user_config.string(),
                "--globalconfig=" + global_config.string(), "--git=git",
                "--cache=" + (own / "cache").string(), "--logs-dir=" + (own / "logs").string()},
       .cwd = dir.string()});
  // No result means that npm could not be started, which is separate from npm running and exiting
  // with an error, handled further down.
  if (!result) {
    if (mentions_missing_program(result.error())) {
      return std::unexpected("npm is not available. Ensure Node.js and npm are installed.");
    }
    return std::unexpected(result.error());
  }
  if (result->exit_code == 0) return {};
  const std::string err = text::lossy_utf8(result->stderr_bytes);
  // The match is on npm's text and is case-sensitive: a nonzero exit with "E404" in the text is
  // returned as an error, while one with none of the three strings counts as success.
  if (err.find("ENOENT") != std::string::npos || err.find("404") != std::string::npos ||
      err.find("not found") != std::string::npos) {
    return std::unexpected(fmt::format("{}{}", failure_prefix, err));
  }
  return {};
}

std::expected<SkillInstallResult, std::string> install_global_skill(const stdfs::path& root,
                                                                    std::string_view skill_name) {
  const auto library = list_available();
  std::string_view stripped = skill_name;
  while (stripped.starts_with(kCorvanePrefix)) stripped.remove_prefix(kCorvanePrefix.size());
  // The leading slash makes the suffix match whole path parts: "@corvane/search" becomes
  // "/search", which fits "web/search" but not "web/research". If nothing is left after the
  // prefix, the suffix is "/", which no tool name ends with.
  const std::string suffix = fmt::format("/{}", stripped);
  // The first entry in list order that passes any of the three tests is taken, so the sorting by
  // short name decides between several candidates.
  auto match = std::find_if(library.begin(), library.end(), [&](const GlobalSkillInfo& s) {
    return s.tool_name == skill_name || s.short_name == skill_name ||
           std::string_view(s.tool_name).ends_with(suffix);
  });
  if (match == library.end()) {
    std::string names;
    for (const auto& s : library) {
      if (!names.empty()) names += ", ";
      names += s.short_name;
    }
    return std::unexpected(
        fmt::format("Skill \"{}\" not found. Available: {}", text::lossy_utf8(skill_name), names));
  }

  const stdfs::path dest = skill_dir(root, match->short_name);
  // Staging opens this folder and fails if it is missing, so it has to be created first.
  if (auto r = files::create_dirs(root / "skills"); !r) return std::unexpected(r.error());
  // The copy is put together out of sight and replaces the installed skill
  // only when complete; a failed or interrupted copy leaves nothing behind.
  auto staging = Staging::create(root / "skills");
  if (!staging) return std::unexpected(staging.error());
  if (auto r = copy_dir_recursive(match->source_dir, staging->path()); !r) {
    return std::unexpected(r.error());
  }
  // Written into the staging folder, so that the skill never appears under its final name without
  // a descriptor.
  if (auto r = write_descriptor_if_missing(staging->path(),
                                           fmt::format("Global skill: {}", match->tool_name),
                                           match->short_name, match->tool_name);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = staging->replace(match->short_name); !r) return std::unexpected(r.error());
  // npm runs in the final folder, after the swap. If it fails, the error is returned although the
  // new skill is already in place.
  if (path_exists(dest / "package.json")) {
    if (auto r =
            run_npm_install(dest, fmt::format("npm install failed for {}: ", match->tool_name));
        !r) {
      return std::unexpected(r.error());
    }
  }
  return SkillInstallResult{.skill_name = match->short_name, .tool_name = match->tool_name};
}

std::expected<std::vector<std::string>, std::string> list_installed(const stdfs::path& root) {
  std::vector<std::string> names;
  const stdfs::path dir = root / "skills";
  if (!path_exists(dir)) return names;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Links are not followed, so a linked folder is not listed as installed.
    if (!stdfs::is_directory(it->symlink_status(type_ec)) || type_ec) continue;
    std::string name = it->path().filename().string();
    // Skipping names with a leading dot also keeps the staging folders, which lie in this same
    // directory, out of the list.
    if (!text::is_valid_utf8(name) || name.starts_with('.')) continue;
    names.push_back(std::move(name));
  }
  // A listing cut short by a read error is refused as a whole, unlike the library walk, which
  // keeps what it found.
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::sort(names.begin(), names.end());
  return names;
}

std::expected<void, std::string> uninstall_global_skill(const stdfs::path& root,
                                                        std::string_view name) {
  // This check must come before the path is built: a name such as ".." would otherwise make the
  // removal below take the whole storage root.
  if (auto r = check_skill_name(name); !r) return r;
  const stdfs::path dir = skill_dir(root, name);
  // Removing a skill that is not there succeeds, so the call can be repeated.
  if (!path_exists(dir)) return {};
  // Not std::filesystem::remove_all: it holds a descriptor per level and
  // fails on deep trees.
  if (auto r = tree::remove_tree(dir); !r) {
    return std::unexpected(
        fmt::format("Failed to delete skill '{}': {}", text::lossy_utf8(name), r.error()));
  }
  return {};
}

std::expected<json::Value, std::string> get_global_skill_manifest(const stdfs::path& root,
                                                                  std::string_view name) {
  if (auto r = check_skill_name(name); !r) return std::unexpected(r.error());
  auto content = files::read(skill_dir(root, name) / "manifest.yaml");
  // A missing or unreadable manifest, or one that is not UTF-8, answers null, and so does an empty
  // one below. Only a bad name or a parse failure is an error.
  if (!content || !text::is_valid_utf8(*content)) return json::Value(nullptr);
  auto manifest = parse_manifest(*content);
  if (!manifest) return std::unexpected(manifest.error());
  if (!*manifest) return json::Value(nullptr);
  return yaml::to_json(**manifest);
}

std::expected<json::Value, std::string> get_global_skill_config(const stdfs::path& root,
                                                                std::string_view name) {
  if (auto r = check_skill_name(name); !r) return std::unexpected(r.error());
  auto content = files::read(skill_dir(root, name) / "config.json");
  // An unreadable file is parsed as empty text and so ends like malformed JSON, as an empty
  // object. Valid JSON of another type is returned unchanged, so callers must check for an object
  // themselves.
  auto value = json::parse_value(content ? *content : std::string());
  if (!value) return json::Value::object();
  return std::move(*value);
}

std::expected<void, std::string> set_global_skill_config(const stdfs::path& root,
                                                         std::string_view name,
                                                         const json::Value& config) {
  if (auto r = check_skill_name(name); !r) return r;
  const stdfs::path dir = skill_dir(root, name);
  // The folder is created when missing, so a configuration can be stored before the skill is
  // installed. The file is replaced whole, not merged with the earlier settings.
  if (auto r = files::create_dirs(dir); !r) return r;
  // The configuration holds access keys: only the owner may read it.
  return files::write_private(dir / "config.json", json::dump_pretty(config));
}

// Without a manifest, or without a mapping under config.keys, nothing is required and the answer
// is true. For example, if API_KEY has required: true and REGION does not, a configuration holding
// only REGION answers false.
std::expected<bool, std::string> is_global_skill_configured(const stdfs::path& root,
                                                            std::string_view name) {
  auto manifest = get_global_skill_manifest(root, name);
  if (!manifest) return std::unexpected(manifest.error());
  if (!manifest->is_object()) return true;
  auto config_it = manifest->find("config");
  if (config_it == manifest->end() || !config_it->is_object()) return true;
  auto keys_it = config_it->find("keys");
  if (keys_it == config_it->end() || !keys_it->is_object()) return true;
  auto config = get_global_skill_config(root, name);
  if (!config) return std::unexpected(config.error());
  for (const auto& [key, spec] : keys_it->items()) {
    if (!spec.is_object()) continue;
    auto required = spec.find("required");
    // Only a boolean true makes a key required; a string "true" or a number does not.
    if (required == spec.end() || !required->is_boolean() || !required->get<bool>()) continue;
    // Stays empty when the key is absent or its value is not a string, so a number such as 42
    // counts as not set, just like a text of blanks.
    std::string value;
    if (config->is_object()) {
      if (auto v = config->find(key); v != config->end() && v->is_string()) {
        value = v->get<std::string>();
      }
    }
    if (text::trim(value).empty()) return false;
  }
  return true;
}

}  // namespace corvane::skills
