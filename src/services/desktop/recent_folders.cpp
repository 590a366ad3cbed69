// Keeping the list of recent project folders.
#include "services/desktop/recent_folders.hpp"

#include "common/text.hpp"
#include "services/desktop/list_file.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>

namespace corvane::desktop {
namespace {

// Keeps a short list of folder paths in a JSON file and makes menu labels from paths. A change
// goes through `record_and_save`, which holds the mutex while it loads the list, moves the path to
// the front and writes the file back. `load_paths` takes no lock itself, which lets
// `record_and_save` call it with the mutex held. `display_label` works on text alone and touches
// neither the file nor the mutex.
constexpr std::string_view kPathsKey = "paths";
constexpr size_t kMaxWholeLabel = 56;
constexpr size_t kCutLabel = 55;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Serialises the read-modify-write changes of the file within the process.
std::mutex g_recent_mutex;

std::vector<std::string> load_stored(const std::filesystem::path& config_dir) {
  return read_list_file(config_dir / kRecentFoldersFile, kPathsKey);
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, so 0xA9 matches and the lead
// byte 0xC3 does not.
bool is_continuation_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The last component of `path`, ignoring final slashes and "." components;
// empty when there is none or it is "..".
std::string_view last_component(std::string_view path) {
  std::string_view last;
  size_t pos = 0;
  while (pos < path.size()) {
    const auto slash = path.find('/', pos);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") last = part;
    pos = end + 1;
  }
  // "/home/me/proj/./" gives "proj", and "/a/.." gives nothing, since ".." names no folder by
  // itself.
  return last == ".." ? std::string_view() : last;
}

}  // namespace

std::vector<std::string> load_paths(const std::filesystem::path& config_dir) {
  std::vector<std::string> paths;
  for (const auto& stored : load_stored(config_dir)) {
    // The limit counts kept entries, so blank ones take no place.
    if (paths.size() == kMaxRecentFolders) break;
    const auto trimmed = text::trim(stored);
    if (!trimmed.empty()) paths.emplace_back(trimmed);
  }
  return paths;
}

std::expected<std::vector<std::string>, std::string> record_and_save(
    const std::filesystem::path& config_dir, std::string_view path) {
  std::lock_guard lock(g_recent_mutex);
  auto paths = load_paths(config_dir);
  const auto trimmed = text::trim(path);
  if (trimmed.empty()) return paths;
  // Erasing first turns a repeated path into a move: "/b" recorded on ["/a", "/b"] gives ["/b",
  // "/a"].
  std::erase(paths, trimmed);
  paths.emplace(paths.begin(), trimmed);
  if (paths.size() > kMaxRecentFolders) paths.resize(kMaxRecentFolders);

  if (auto written = write_list_file(config_dir / kRecentFoldersFile, kPathsKey, paths); !written)
    return std::unexpected(written.error());
  return paths;
}

std::string display_label(std::string_view path) {
  std::string_view label = last_component(path);
  if (label.empty()) label = path;
  if (label.size() <= kMaxWholeLabel) return std::string(label);
  // The label has at least 57 bytes here, so `label[55]` exists. If a two-byte character fills
  // bytes 54 and 55, the cut steps back to 54 and drops it whole.
  size_t cut = kCutLabel;
  while (cut > 0 && is_continuation_byte(label[cut])) --cut;
  return fmt::format("{}{}", label.substr(0, cut), kEllipsis);
}

}  // namespace corvane::desktop
