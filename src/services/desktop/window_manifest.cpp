// Keeping the labels of the open extra windows.
#include "services/desktop/window_manifest.hpp"

#include "common/uuid.hpp"
#include "services/desktop/list_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

namespace corvane::desktop {
namespace {

// Keeps a list of window labels in a JSON file, where a common prefix marks the labels that count.
// Adding and removing hold the mutex from the load to the write, so two changes in the process
// cannot lose each other's result. The loading functions take no lock, which lets the changing
// ones call them while they hold it.
constexpr std::string_view kLabelsKey = "labels";
constexpr std::string_view kExtraPrefix = "win-";

// Serialises the read-modify-write changes of the file within the process.
std::mutex g_manifest_mutex;

std::vector<std::string> load_all(const std::filesystem::path& config_dir) {
  return read_list_file(config_dir / kManifestFile, kLabelsKey);
}

bool is_extra(std::string_view label) {
  return label.starts_with(kExtraPrefix);
}

// The caller must hold `g_manifest_mutex`; it is not taken here, since a std::mutex must not be
// locked twice by one thread.
std::expected<void, std::string> save_locked(const std::filesystem::path& config_dir,
                                             const std::vector<std::string>& labels) {
  return write_list_file(config_dir / kManifestFile, kLabelsKey, labels);
}

}  // namespace

std::string new_extra_label() {
  return fmt::format("{}{}", kExtraPrefix, uuid_v4());
}

std::vector<std::string> load_extra_labels(const std::filesystem::path& config_dir) {
  auto labels = load_all(config_dir);
  // The filter works on the loaded copy. The file itself loses other labels when an append or a
  // removal next writes the list back.
  std::erase_if(labels, [](const std::string& l) { return !is_extra(l); });
  return labels;
}

std::expected<void, std::string> save_extra_labels(const std::filesystem::path& config_dir,
                                                   const std::vector<std::string>& labels) {
  std::lock_guard lock(g_manifest_mutex);
  // The list is written as given, without a prefix check; `load_extra_labels` filters it on
  // reading.
  return save_locked(config_dir, labels);
}

std::expected<void, std::string> append_extra_label(const std::filesystem::path& config_dir,
                                                    std::string_view label) {
  if (!is_extra(label)) return {};
  std::lock_guard lock(g_manifest_mutex);
  auto labels = load_extra_labels(config_dir);
  // A label already listed keeps its position, and the file is left untouched.
  if (std::ranges::find(labels, label) != labels.end()) return {};
  labels.emplace_back(label);
  return save_locked(config_dir, labels);
}

std::expected<void, std::string> remove_extra_label(const std::filesystem::path& config_dir,
                                                    std::string_view label) {
  std::lock_guard lock(g_manifest_mutex);
  auto labels = load_extra_labels(config_dir);
  // The erase returns how many entries went; zero means the file already says what is wanted.
  if (std::erase(labels, label) == 0) return {};
  return save_locked(config_dir, labels);
}

}  // namespace corvane::desktop
