// Folder listing and creation for the interface.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fs {

// One entry of a folder listing, in the interface's key order.
struct DirEntry {
  std::string name;
  std::string path;
  bool is_directory = false;
  bool has_children = false;
};

json::Ordered to_json(const std::vector<DirEntry>& entries);

// The entries of `path`, folders first, then by lower-cased name (stable).
std::expected<std::vector<DirEntry>, std::string> list_dir(std::string_view path);

// Creates `path` with every missing parent; an existing folder is success.
std::expected<void, std::string> create_dir(std::string_view path);

// The full lower-case mapping of each character of `name` (no locale, no
// context: "İ" becomes "i" followed by U+0307).
std::string lowercase_for_sort(std::string_view name);

}  // namespace corvane::fs
