// The shell's small state files that hold one list of texts.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// The shell's small state files hold one list of texts under one key:
// {"<key>": ["...", ...]}.

// Reads the list of `file`. Other keys are ignored and a missing key is an
// empty list; a one-element array holding the list reads like the object. A
// missing, unreadable or malformed file (a repeated key, an element that is
// not text, bad JSON) reads as empty.
std::vector<std::string> read_list_file(const std::filesystem::path& file, std::string_view key);

// Writes the list over `file` (two-space indent, no final newline), creating
// its folder first. Errors are the system's text.
std::expected<void, std::string> write_list_file(const std::filesystem::path& file,
                                                 std::string_view key,
                                                 const std::vector<std::string>& list);

}  // namespace corvane::desktop
