// Paths as the program judges them.
#include "common/paths.hpp"

#include "common/env.hpp"
#include "common/text.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace corvane::paths {

namespace fs = std::filesystem;

// Puts paths into one absolute form and decides from them whether a place belongs to a project,
// marked by an entry named `.corvane`. The write check climbs from the resolved path to the
// nearest marker, and the search path filter applies that check to its non-empty entries, keeping
// the rest in order. A storage root, by contrast, is mapped to its project by name alone.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  auto out = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : out;
}

bool lies_within(const fs::path& path, const fs::path& dir) {
  // Whole components are compared, so `/a/bc` does not lie within `/a/b`.
  auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return d == dir.end();
}

std::optional<fs::path> project_of(std::string_view storage_root) {
  if (text::trim(storage_root).empty()) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::absolute(fs::path(std::string(storage_root)), ec).lexically_normal();
  if (ec) return std::nullopt;
  // A trailing slash leaves an empty filename: `/p/.corvane/` becomes `/p/.corvane` here, so the
  // name test below can match.
  if (!root.has_filename()) root = root.parent_path();
  if (root.filename() != ".corvane" || root.parent_path() == root) return std::nullopt;
  return root.parent_path();
}

std::optional<fs::path> enclosing_project(const fs::path& path,
                                          const std::optional<fs::path>& home_folder) {
  const fs::path start = resolved(path);
  std::optional<fs::path> home;
  if (home_folder) {
    home = resolved(*home_folder);
  } else if (const auto var = env::get("HOME"); var && !var->empty()) {
    home = resolved(*var);
  }
  for (fs::path dir = start;; dir = dir.parent_path()) {
    struct stat st {};
    // lstat does not follow the entry, so even a dangling link counts as a marker.
    if (::lstat((dir / ".corvane").c_str(), &st) == 0) {
      // The home and the folders that hold it are no project runs change.
      if (home && lies_within(*home, dir)) return std::nullopt;
      return dir;
    }
    // The root is its own parent, so without this stop the walk would never end.
    if (!dir.has_relative_path()) return std::nullopt;
  }
}

bool runs_may_write(const fs::path& path) {
  return !path.is_absolute() || enclosing_project(path).has_value();
}

std::string trusted_search_path(std::string_view search_path) {
  std::string out;
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view entry = search_path.substr(start, end - start);
    if (!entry.empty() && !runs_may_write(fs::path(std::string(entry)))) {
      if (!out.empty()) out += ':';
      out += entry;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace corvane::paths
