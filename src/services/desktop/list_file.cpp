// Reading and writing the shell's one-list state files.
#include "services/desktop/list_file.hpp"

#include "common/files.hpp"
#include "common/json.hpp"

#include <optional>

namespace corvane::desktop {
namespace {

// Reads and writes small JSON files that hold one list of texts under a key. Reading passes the
// parsed document to `read_list`, which finds the list and has `string_list` check it; a single
// element that is not text rejects the whole list. Writing builds a new object, so other keys in
// the old file are lost.
std::optional<std::vector<std::string>> string_list(const json::Ordered& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get_ref<const std::string&>());
  }
  return out;
}

std::optional<std::vector<std::string>> read_list(const json::Ordered& doc, std::string_view key) {
  if (doc.is_array()) {
    if (doc.size() != 1) return std::nullopt;
    return string_list(doc.front());
  }
  if (!doc.is_object()) return std::nullopt;
  const json::Ordered* list = nullptr;
  for (const auto& [k, value] : doc.items()) {
    if (k != key) continue;
    // A second member with the same key rejects the document instead of letting one of them win.
    if (list != nullptr) return std::nullopt;
    list = &value;
  }
  // A missing key is a valid empty list, unlike the malformed cases, though the caller ends up
  // with an empty list for both.
  if (list == nullptr) return std::vector<std::string>();
  return string_list(*list);
}

}  // namespace

std::vector<std::string> read_list_file(const std::filesystem::path& file, std::string_view key) {
  const auto text = files::read(file);
  if (!text) return {};
  const auto doc = json::parse_document(*text);
  if (!doc) return {};
  return read_list(*doc, key).value_or(std::vector<std::string>());
}

std::expected<void, std::string> write_list_file(const std::filesystem::path& file,
                                                 std::string_view key,
                                                 const std::vector<std::string>& list) {
  if (auto made = files::create_dirs(file.parent_path()); !made) return made;
  json::Ordered doc = json::Ordered::object();
  doc[std::string(key)] = list;
  return files::write_atomic(file, json::dump_pretty(doc));
}

}  // namespace corvane::desktop
