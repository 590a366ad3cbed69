// The labels of the extra windows to open again at start.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// The labels of the extra windows that were open, kept in
// "extra-window-labels.json" in the configuration folder so that the next
// start reopens them. Changes are read-modify-write of the whole file and are
// serialised inside the process.

inline constexpr std::string_view kManifestFile = "extra-window-labels.json";

// "win-" and a new random UUID.
std::string new_extra_label();

// The labels beginning with "win-", in file order. A missing, unreadable or
// malformed file reads as empty.
std::vector<std::string> load_extra_labels(const std::filesystem::path& config_dir);

// Writes {"labels": [...]} (two-space indent, no final newline) over the file,
// creating the folder first. Errors are the system's text.
std::expected<void, std::string> save_extra_labels(const std::filesystem::path& config_dir,
                                                   const std::vector<std::string>& labels);

// Adds `label` at the end unless it is already listed or does not begin with
// "win-" (then nothing is written).
std::expected<void, std::string> append_extra_label(const std::filesystem::path& config_dir,
                                                    std::string_view label);

// Removes every entry equal to `label` (nothing is written when none is).
std::expected<void, std::string> remove_extra_label(const std::filesystem::path& config_dir,
                                                    std::string_view label);

}  // namespace corvane::desktop
