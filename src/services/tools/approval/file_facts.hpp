// What the approval check learns from the file system: where a program word
// leads, the text of script files, and which files are destructive programs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::approval {

// Largest file whose text is read to judge it.
inline constexpr size_t kMaxFileBytes = size_t{1} << 20;

// A program or file found by its word.
struct Located {
  // The word's base name, then the names along its links.
  std::vector<std::string> names;
  // Folders where a new file would take its place.
  std::vector<std::string> folders;
  std::filesystem::path file;
  // Someone may put another file in its place.
  bool replaceable = false;
};

// A folder's path as text, without a trailing "/".
std::string folder_text(const std::filesystem::path& p);

// Up to `limit` bytes of a regular file (links followed); nothing when it is
// not one or is larger. Anything but a regular file is never opened: opening
// a device may already do something.
std::optional<std::string> read_file(const std::filesystem::path& path, size_t limit);

// The first bytes of a regular file.
std::string file_head(const std::filesystem::path& path);

// Follows the links from `start` to a regular file.
std::optional<Located> follow(const std::filesystem::path& start, std::string_view word);

struct Search {
  std::optional<Located> found;
  // A relative folder of PATH was met while the working folder was unknown.
  bool unplaced = false;
};

// The PATH search of the shell: `cwd` places the relative folders of `path`,
// or is null when the working folder is not known. The folders before the hit
// are where a new file would take the hit's place.
Search search(std::string_view name, std::string_view path, const std::filesystem::path* cwd,
              bool executable);

// The destructive programs as installed on a PATH, to know them under other
// names: links and copies count.
class DestructiveFiles {
 public:
  DestructiveFiles(std::string_view path, const std::filesystem::path& cwd);
  bool holds(const std::filesystem::path& file) const;

 private:
  struct Identity {
    dev_t dev;
    ino_t ino;
    off_t size;
    std::filesystem::path file;
  };
  std::vector<Identity> ids_;
};

}  // namespace corvane::tools::approval
