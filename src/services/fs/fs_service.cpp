// Folder listing and creation for the interface.
#include "services/fs/fs_service.hpp"

#include "common/os_error.hpp"
#include "common/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvane::fs {

// Lists a folder as sorted entries, turns such a list into JSON and creates folders. `list_dir`
// reads the entries, builds one sort key for each name with `lowercase_for_sort`, and returns
// folders before other entries. The key is made by replacing invalid UTF-8 first, because the GLib
// calls that step through the text need valid input, and then lowering one character at a time.
// `to_json` takes the result in the order it gets. Failures come back as text for the caller, and
// no state is kept between calls.
std::string lowercase_for_sort(std::string_view name) {
  const std::string valid = text::lossy_utf8(name);
  std::string out;
  out.reserve(valid.size());
  for (const char* p = valid.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    char buf[8];
    if (c == 0x0130) {
      // The one character whose full lower-case mapping is two characters.
      out += "i\xcc\x87";
      continue;
    }
    // `g_unichar_to_utf8` writes at most six bytes and no final NUL, so the returned count sets
    // the length to append.
    const gint n = g_unichar_to_utf8(g_unichar_tolower(c), buf);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

json::Ordered to_json(const std::vector<DirEntry>& entries) {
  json::Ordered list = json::Ordered::array();
  for (const auto& e : entries) {
    json::Ordered item = json::Ordered::object();
    item["name"] = e.name;
    item["path"] = e.path;
    item["isDirectory"] = e.is_directory;
    item["hasChildren"] = e.has_children;
    list.push_back(std::move(item));
  }
  return list;
}

// The path itself is followed if it is a link, as `stat` does, so a link to a folder can be listed
// even though it appears as a non-folder entry in its parent's listing.
std::expected<std::vector<DirEntry>, std::string> list_dir(std::string_view path) {
  const std::string folder(path);
  struct stat st {};
  // The system reads a path only up to a NUL: "/etc\0/x" would list "/etc".
  if (folder.empty() || folder.find('\0') != std::string::npos ||
      ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(fmt::format("Not a directory: {}", folder));
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return std::unexpected(fmt::format("Failed to read directory: {}", os_error_text(errno)));
  }
  // Avoids a doubled slash: "/" and "etc" give "/etc", not "//etc".
  const bool ends_with_separator = folder.back() == '/';
  std::vector<DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) break;  // the end, or a failure that ends the listing
    const std::string_view raw(d->d_name);
    if (raw == "." || raw == "..") continue;
    // The entry's type as the folder records it; asked of the file only where the file
    // system does not say (a link is never a folder here).
    bool is_directory = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat own {};
      // An entry that cannot be examined, for instance one deleted meanwhile, is left out and the
      // listing goes on.
      if (::fstatat(::dirfd(dir), d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_directory = S_ISDIR(own.st_mode);
    }
    const std::string full =
        ends_with_separator ? folder + std::string(raw) : folder + "/" + std::string(raw);
    DirEntry entry;
    entry.name = text::lossy_utf8(raw);
    entry.path = text::lossy_utf8(full);
    entry.is_directory = is_directory;
    // Taken from the type without opening the subfolder, so an empty folder gets true as well.
    entry.has_children = entry.is_directory;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);

  // Keys are built once here rather than at each comparison. Sorting indexes instead of entries
  // keeps `keys` and `entries` aligned while the comparison reads both.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(lowercase_for_sort(entries[i].name), i);
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Folders come first, then the keys by byte order, so "10" precedes "9". Names with equal keys,
  // such as "A" and "a", keep the order in which the system returned them.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (entries[a].is_directory != entries[b].is_directory) return entries[a].is_directory;
    return keys[a].first < keys[b].first;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once in `order`, so no entry is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  return sorted;
}

std::expected<void, std::string> create_dir(std::string_view path) {
  // An empty path counts as success and creates nothing.
  if (path.empty()) return {};
  // A NUL would cut the path short in the system call and create a different folder.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("Failed to create directory: {}", os_error_text(EINVAL)));
  }
  std::error_code ec;
  // Missing parents are created too, and a folder that already exists is no error.
  std::filesystem::create_directories(std::filesystem::path(std::string(path)), ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Failed to create directory: {}", os_error_text(ec.value())));
  }
  return {};
}

}  // namespace corvane::fs
