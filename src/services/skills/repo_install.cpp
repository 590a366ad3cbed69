// Installing a skill from a repository archive.
#include "services/skills/repo_install.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/http.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/zip.hpp"
#include "common/zip_extract.hpp"
#include "services/skills/staging.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Downloads a repository as a zip archive, picks one skill folder out of it and installs that
// below the given root. install_from_github checks the names, streams the archive into memory
// under a size limit, passes it to extract_skill_archive, then sees to the descriptor and npm
// packages. Extraction settles which archive folder holds the skill and what to call it, writes
// the accepted entries into a staging folder through directory descriptors instead of joined
// paths, and merges that folder under the final name as its last step.
constexpr std::string_view kDefaultApiBase = "https://api.github.com";
// Deepest path an archive may create in a skill folder, in name components.
constexpr size_t kMaxDepth = 64;

// An owner or repository name as the hosting service allows them, so that a
// pasted text cannot reach another API path.
std::expected<void, std::string> check_repo_part(std::string_view what, std::string_view value) {
  // "." and ".." consist of allowed characters, so they need their own test; in the request URL
  // they would act as path steps. Characters such as "/", "?" and "%" fail the character list.
  const bool ok = !value.empty() && value != "." && value != ".." &&
                  value.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                      "0123456789._-") == std::string_view::npos;
  if (!ok) {
    return std::unexpected(
        fmt::format("Invalid repository {} '{}'", what, text::lossy_utf8(value)));
  }
  return {};
}

// Any single character of separators splits. Empty parts are kept, so "a//b" split at "/" gives
// "a", "" and "b", and an empty text gives one empty part. The views point into s, which must
// outlive them.
std::vector<std::string_view> split_any(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t end = s.find_first_of(separators, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The whole text when it has no slash, and empty when it ends in one.
std::string_view last_segment(std::string_view s) {
  const size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

// Opens the folder `name` inside `parent`, creating it. A link in the way is
// removed first, so the walk never leaves the folder it started from.
std::expected<Fd, std::string> open_subdir(int parent, const std::string& name) {
  // Every change to the folder is followed by a fresh open, so the descriptor returned always
  // comes from an openat that refused links. The limit of three ends the loop if something else
  // keeps changing the name meanwhile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd >= 0) return fd;
    if (errno == ENOENT) {
      // EEXIST is no failure: the name appeared since the open, and the next round finds out what
      // it is.
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return std::unexpected(os_error_text(errno));
      }
      continue;
    }
    // A link can give either code here, and a plain file gives ENOTDIR too, so the entry itself is
    // examined to tell them apart.
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat st {};
      // The entry could not be examined, for instance because it has just gone, so the open is
      // tried again.
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // A file of that name stays and fails the install, as creating the
      // folder would.
      if (!S_ISLNK(st.st_mode)) return std::unexpected(os_error_text(EEXIST));
      // Removes the link itself; the folder it points to is left alone.
      if (::unlinkat(parent, name.c_str(), 0) != 0) return std::unexpected(os_error_text(errno));
      continue;
    }
    return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(ELOOP));
}

// Opens the folders of `segments` below `root_fd` one by one.
std::expected<Fd, std::string> open_dirs(int root_fd, const std::vector<std::string>& segments) {
  // Works on a duplicate, so root_fd stays open and remains the caller's. With no segments the
  // duplicate itself is the result.
  Fd current(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (current.fd < 0) return std::unexpected(os_error_text(errno));
  for (const auto& segment : segments) {
    // Each folder is opened relative to the one before it, so a link at any level meets the check
    // in open_subdir.
    auto next = open_subdir(current.fd, segment);
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  return current;
}

// The `/`-separated parts of a relative name, without empty and "." parts.
std::vector<std::string> path_segments(std::string_view rel) {
  std::vector<std::string> out;
  for (auto part : split_any(rel, "/")) {
    if (part.empty() || part == ".") continue;
    out.emplace_back(part);
  }
  return out;
}

// For entries turned down by their name or depth, before anything is written for them. Entry names
// may hold any bytes, hence the lossy conversion.
std::string refused(const std::string& entry, std::string_view why) {
  return fmt::format("Refusing archive entry '{}': {}", text::lossy_utf8(entry), why);
}

// For entries whose folders could not be opened or created; why is then the system's error text.
std::string cannot_extract(const std::string& entry, std::string_view why) {
  return fmt::format("Cannot extract '{}': {}", text::lossy_utf8(entry), why);
}

}  // namespace

// The environment variable is read at every call, and a blank value counts as unset. Trailing
// slashes are dropped because the caller adds "/repos/..." itself.
std::string github_api_base() {
  std::string base(kDefaultApiBase);
  if (auto value = env::get("CORVANE_GITHUB_API_BASE"); value && !text::trim(*value).empty()) {
    base = std::string(text::trim(*value));
  }
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A blank path means the skill folder is searched for; otherwise path names it, relative to the
// archive's top folder. A count of 0 in the result means that nothing matched and nothing was
// installed, which the caller has to treat as a failure.
std::expected<ExtractResult, std::string> extract_skill_archive(
    std::string archive_bytes, const stdfs::path& root, std::string_view path,
    const std::optional<std::string>& short_name, const ArchiveLimits& limits) {
  auto archive = zip::Archive::from_memory(std::move(archive_bytes));
  if (!archive) return std::unexpected(fmt::format("Invalid zip: {}", archive.error()));
  const auto& entries = archive->entries();

  // The top folder is taken from the first entry that is not a folder: "repo-abc/docs/a.md" gives
  // "repo-abc". Paths given by the caller do not include it, so it is put in front of them below.
  std::optional<std::string> root_segment;
  for (const auto& e : entries) {
    if (!e.name.ends_with('/')) {
      root_segment = e.name.substr(0, e.name.find('/'));
      break;
    }
  }
  if (!root_segment) return std::unexpected("Empty archive");

  std::string base;
  std::optional<std::string> folder_name;
  if (text::trim(path).empty()) {
    std::optional<std::string_view> taken;
    for (const auto& e : entries) {
      std::string_view n = e.name;
      if (!n.ends_with("SKILL.md") && !n.ends_with("skill.md")) continue;
      // The first match in archive order wins. With the short name "pdf",
      // "repo-abc/skills/pdf/SKILL.md" matches, and so does a skill file deeper inside a "pdf"
      // folder. Without a short name the first skill file is taken.
      if (!short_name || n.ends_with(fmt::format("/{}/SKILL.md", *short_name)) ||
          n.ends_with(fmt::format("/{}/skill.md", *short_name)) ||
          n.find(fmt::format("/{}/", *short_name)) != std::string_view::npos) {
        taken = n;
        break;
      }
    }
    if (taken) {
      // The skill folder is the one holding the file found: "repo-abc/skills/pdf/SKILL.md" gives
      // the base "repo-abc/skills/pdf" and the folder name "pdf".
      const size_t slash = taken->rfind('/');
      base = slash == std::string_view::npos ? std::string() : std::string(taken->substr(0, slash));
      folder_name = std::string(last_segment(base));
    } else {
      // No skill file matched, so the whole repository is taken. folder_name stays unset, and the
      // name falls to the short name or "skill".
      base = *root_segment;
    }
  } else {
    std::string_view trimmed = path;
    while (trimmed.starts_with('/')) trimmed.remove_prefix(1);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    // With the top folder "repo-abc", the path "/skills/pdf/" becomes "repo-abc/skills/pdf".
    base = fmt::format("{}/{}", *root_segment, trimmed);
    folder_name = std::string(last_segment(base));
  }

  const std::string name = short_name ? *short_name : folder_name ? *folder_name : "skill";
  // The name may come from the archive and becomes a folder name, so it is checked before anything
  // is created on disk.
  if (auto r = check_skill_name(name); !r) return std::unexpected(r.error());

  const stdfs::path skills_dir = root / "skills";
  if (auto r = files::create_dirs(skills_dir); !r) return std::unexpected(r.error());
  // Everything is extracted out of sight and takes the skill's name only once
  // complete; on any failure the folder goes with what was extracted.
  auto staging = Staging::create(skills_dir);
  if (!staging) return std::unexpected(staging.error());

  // The closing slash keeps neighbours out: "repo-abc/pdf/" does not match
  // "repo-abc/pdf-tools/a.md".
  const std::string prefix = base + "/";
  uint64_t count = 0;
  uint64_t written = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& full = entries[i].name;
    if (!full.starts_with(prefix)) continue;
    const std::string_view rel = std::string_view(full).substr(prefix.size());
    // Folder entries are passed over, as open_dirs creates the folders that files need. An empty
    // folder in the archive is therefore not reproduced.
    if (rel.empty() || rel == "." || rel.ends_with('/')) continue;
    bool dotdot = false;
    // Backslashes separate here as well, so "a\..\b" is refused like "a/../b". Only a whole part
    // equal to ".." counts; "a..b" passes.
    for (auto segment : split_any(rel, "/\\")) dotdot = dotdot || segment == "..";
    if (rel.starts_with('/') || rel.starts_with('\\') || dotdot) {
      return std::unexpected(refused(full, "it leads outside the skill folder"));
    }
    auto segments = path_segments(rel);
    if (segments.size() > kMaxDepth) {
      return std::unexpected(
          refused(full, fmt::format("it lies more than {} levels deep", kMaxDepth)));
    }
    // Counted before the node_modules test below, so entries skipped there still use up the limit
    // and still count as found.
    if (++count > limits.max_entries) {
      return std::unexpected(
          fmt::format("Archive has more than {} entries in the skill folder", limits.max_entries));
    }
    if (rel.ends_with('\\')) {
      if (rel == "node_modules") continue;
      auto dir = open_dirs(staging->fd(), segments);
      if (!dir) return std::unexpected(cannot_extract(full, dir.error()));
      continue;
    }
    if (rel.find("node_modules") != std::string_view::npos) continue;

    if (segments.empty()) continue;
    const std::string leaf = std::move(segments.back());
    segments.pop_back();
    auto parent = open_dirs(staging->fd(), segments);
    if (!parent) return std::unexpected(cannot_extract(full, parent.error()));
    // What is left of the total for the whole skill: with a limit of 100 bytes and 70 written, the
    // next file may take 30. The size stated in the archive is tested first, and the same room is
    // passed on to the extraction.
    const uint64_t room = limits.max_extracted_bytes - written;
    if (entries[i].uncompressed_size > room) {
      return std::unexpected(
          fmt::format("Skill files exceed {} bytes when extracted", limits.max_extracted_bytes));
    }
    // Link entries are written like any other: their bytes are the link's
    // target text, so the result is a plain file.
    auto extracted = zip::extract_file(*archive, i, parent->fd, leaf, room);
    if (!extracted) return std::unexpected(extracted.error());
    written += *extracted;
  }
  // Returns before the merge, so an unmatched path does not create or change a skill of that name.
  if (count == 0) return ExtractResult{.name = name, .count = 0};
  if (auto r = staging->merge_into(name); !r) return std::unexpected(r.error());
  return ExtractResult{.name = name, .count = count};
}

std::expected<SkillInstallResult, std::string> install_from_github(
    const stdfs::path& root, std::string_view owner, std::string_view repo, std::string_view path,
    const std::optional<std::string>& short_name, const ArchiveLimits& limits) {
  if (auto r = check_repo_part("owner", owner); !r) return std::unexpected(r.error());
  if (auto r = check_repo_part("name", repo); !r) return std::unexpected(r.error());

  // No limit on the total time is set here, only on connecting and on a transfer that stays too
  // slow, as a large archive may rightly take long.
  http::Client client(http::ClientOptions{
      .user_agent = "corvane-skills-installer",
      .connect_timeout = 30s,
      .low_speed = http::LowSpeedLimit{.bytes_per_second = 1024, .window = 60s},
  });
  http::Request request{
      .url = fmt::format("{}/repos/{}/{}/zipball/HEAD", github_api_base(), owner, repo),
      .headers = {{"Accept", "application/vnd.github.v3+json"}},
  };
  // Filled in by the handlers through references. answered tells a request that never got a
  // response from one that broke off later.
  long status = 0;
  bool answered = false;
  bool too_big = false;
  std::string body;
  http::StreamHandlers handlers{
      .on_response =
          [&](long s, const http::Headers&) {
            status = s;
            answered = true;
            return true;
          },
      .sink =
          [&](std::string_view chunk) {
            // Tested before appending, so body never grows past the limit: with a limit of 100 and
            // 90 bytes held, a chunk of 20 is refused whole.
            if (body.size() + chunk.size() > limits.max_download_bytes) {
              too_big = true;
              return false;
            }
            body.append(chunk);
            return true;
          },
  };
  auto response = client.stream(request, handlers);
  const bool ok_status = status >= 200 && status <= 299;
  // Comes first because the sink stopped the transfer itself, and the size is the reason worth
  // reporting. An oversized body under an error status is left to the status report below.
  if (too_big && ok_status) {
    return std::unexpected(
        fmt::format("Read response: the repository archive is larger than {} bytes",
                    limits.max_download_bytes));
  }
  if (!response && !answered) {
    return std::unexpected(fmt::format("Failed to fetch repository: {}", response.error().message));
  }
  if (!ok_status) {
    // The server's message is quoted only when its body arrived completely.
    const std::string text = response ? text::lossy_utf8(body) : std::string();
    return std::unexpected(
        fmt::format("GitHub API error {} {}: {}", status, http::reason_phrase(status), text));
  }
  // The status was good but the transfer broke off, so body may hold only part of the archive and
  // must not be extracted.
  if (!response) return std::unexpected(fmt::format("Read response: {}", response.error().message));

  auto extracted = extract_skill_archive(std::move(body), root, path, short_name, limits);
  if (!extracted) return std::unexpected(extracted.error());
  if (extracted->count == 0) {
    return std::unexpected(
        fmt::format("No skill files found at path '{}' in {}/{}", path, owner, repo));
  }

  // extracted->name is used rather than short_name, since the name may have been derived from the
  // archive.
  const stdfs::path dir = root / "skills" / extracted->name;
  const std::string tool_name = fmt::format("{}/{}", owner, repo);
  if (auto r = write_descriptor_if_missing(dir, fmt::format("Skill from {}", tool_name),
                                           extracted->name, extracted->name);
      !r) {
    return std::unexpected(r.error());
  }
  struct stat st {};
  // npm runs only for a skill with a package.json. The skill is already in place by now, and this
  // function does not take it back when npm fails.
  if (::stat((dir / "package.json").c_str(), &st) == 0) {
    if (auto r = run_npm_install(dir, "npm install failed: "); !r)
      return std::unexpected(r.error());
  }
  return SkillInstallResult{.skill_name = extracted->name, .tool_name = tool_name};
}

}  // namespace corvane::skills
