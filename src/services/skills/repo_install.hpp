// Installing a skill from a code-hosting repository.
#pragma once

// Installs a skill from a code-hosting repository's default-branch archive.

#include "services/skills/skills.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::skills {

// Base address of the code-hosting API: CORVANE_GITHUB_API_BASE, else the
// public endpoint. Trailing slashes are dropped.
std::string github_api_base();

// Limits of one repository install.
struct ArchiveLimits {
  uint64_t max_download_bytes = uint64_t{256} << 20;
  uint64_t max_extracted_bytes = uint64_t{1} << 30;
  uint64_t max_entries = 20'000;
};

struct ExtractResult {
  std::string name;
  uint64_t count = 0;
};

// Extracts the skill folder of a repository archive into
// `<root>/skills/<name>`. Every file is created inside that folder, never
// through a link; link entries become plain files holding their target text,
// and files keep the execute bits of their entries. The files are extracted
// into a private folder beside the skill's and take its place only when all
// are complete (an installed skill of that name keeps the files the archive
// does not replace); on any failure, or when no entry was counted, nothing
// is left. Entries more than 64 levels deep, or larger than 1,000 times their
// compressed size or than the disk's free space, are refused; errors name the
// entry.
std::expected<ExtractResult, std::string> extract_skill_archive(
    std::string archive, const std::filesystem::path& root, std::string_view path,
    const std::optional<std::string>& short_name, const ArchiveLimits& limits = {});

// Downloads `owner/repo`, extracts its skill, writes the descriptor and runs
// the npm step. `tool_name` of the answer is "owner/repo".
std::expected<SkillInstallResult, std::string> install_from_github(
    const std::filesystem::path& root, std::string_view owner, std::string_view repo,
    std::string_view path, const std::optional<std::string>& short_name,
    const ArchiveLimits& limits = {});

}  // namespace corvane::skills
