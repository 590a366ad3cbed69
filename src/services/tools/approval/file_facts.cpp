// File-system probing for the approval check: links followed, PATH searched,
// script texts read, destructive programs known by their files.
#include "services/tools/approval/file_facts.hpp"

#include "services/tools/approval/program_rules.hpp"
#include "services/tools/approval/words.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvane::tools::approval {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed from one program word.
constexpr int kMaxLinks = 40;

bool writable(const std::string& path) {
  // A missing path counts as writable, because a folder that does not exist yet can still be
  // created.
  return ::access(path.c_str(), W_OK) == 0 || errno == ENOENT;
}

// Opens a regular file for reading (links followed).
int open_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // The path may have changed since stat: O_NONBLOCK keeps open from waiting on a FIFO, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

}  // namespace

// final_checks compares these texts for equality, so folders have to pass through here first.
// "/a/b/../c/" becomes "/a/c"; "/" stays as it is.
std::string folder_text(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<std::string> read_file(const fs::path& path, size_t limit) {
  const int fd = open_regular(path);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= limit) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // A file that shrank or failed to read leaves `got` short and answers nothing, never a partial
    // text. An empty file answers an empty text.
    if (got == bytes.size()) text = std::move(bytes);
  }
  ::close(fd);
  return text;
}

std::string file_head(const fs::path& path) {
  std::string head(256, '\0');
  const int fd = open_regular(path);
  // A file that cannot be opened looks like an empty one here; executable_text then passes it to
  // script_file, where read_file tells the two apart.
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return head;
}

std::optional<Located> follow(const fs::path& start, std::string_view word) {
  Located loc;
  loc.names.emplace_back(base_name(word));
  fs::path cur = start;
  // Links that form a ring run out of hops and answer nothing.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    char real[PATH_MAX];
    const fs::path parent = cur.parent_path();
    // Only the folder is resolved; the last part is kept, so that each link met adds its own name.
    if (::realpath(parent.empty() ? "." : parent.c_str(), real) == nullptr) return std::nullopt;
    const fs::path dir(real);
    // The folder is kept both as written and as resolved, since the line may name either.
    loc.folders.push_back(folder_text(parent));
    loc.folders.push_back(folder_text(dir));
    const fs::path at = dir / cur.filename();
    if (at.filename().string() != loc.names.back()) loc.names.push_back(at.filename().string());
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(at.c_str(), target, sizeof(target) - 1);
      if (n <= 0) return std::nullopt;
      const fs::path next(std::string(target, static_cast<size_t>(n)));
      // A relative target counts from the link's own folder: /usr/bin/a pointing to ../lib/b goes
      // on at /usr/lib/b.
      cur = next.is_absolute() ? next : dir / next;
      continue;
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    loc.file = at;
    loc.replaceable = ::access(at.c_str(), W_OK) == 0 ||
                      std::ranges::any_of(loc.folders, [](const auto& f) { return writable(f); });
    return loc;
  }
  return std::nullopt;
}

Search search(std::string_view name, std::string_view path, const fs::path* cwd, bool executable) {
  std::vector<std::string> earlier;
  size_t from = 0;
  // The "<=" gives an empty PATH, or one with a trailing ":", its last entry: "/bin:" searches
  // /bin and then the working folder.
  while (from <= path.size()) {
    const auto colon = std::min(path.find(':', from), path.size());
    fs::path dir = from == colon ? fs::path(".") : fs::path(path.substr(from, colon - from));
    from = colon + 1;
    if (dir.is_relative()) {
      // The unknown folder could hold the program, so the search stops instead of answering a
      // later hit.
      if (!cwd) return {.unplaced = true};
      dir = *cwd / dir;
    }
    const fs::path candidate = (dir / name).lexically_normal();
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (!executable || ::access(candidate.c_str(), X_OK) == 0)) {
      auto loc = follow(candidate, name);
      // The shell would pick this hit, so later folders are not tried in its place.
      if (!loc) return {};
      loc->replaceable = loc->replaceable || std::ranges::any_of(earlier, writable);
      loc->folders.insert(loc->folders.end(), earlier.begin(), earlier.end());
      return {.found = std::move(loc)};
    }
    earlier.push_back(folder_text(dir));
  }
  return {};
}

DestructiveFiles::DestructiveFiles(std::string_view path, const fs::path& cwd) {
  for (const auto name : destructive_programs()) {
    auto loc = search(name, path, &cwd, true).found;
    struct stat st {};
    // A multi-call program is that program only under that name.
    if (!loc || !is_destructive_program(loc->names.back()) || ::stat(loc->file.c_str(), &st)) {
      continue;
    }
    ids_.push_back({st.st_dev, st.st_ino, st.st_size, loc->file});
  }
}

bool DestructiveFiles::holds(const fs::path& file) const {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::optional<std::string> bytes;
  for (const auto& id : ids_) {
    if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
    // Different sizes rule out a copy without reading. Empty files are skipped, as they would all
    // equal each other.
    if (id.size != st.st_size || st.st_size == 0) continue;
    constexpr size_t kLimit = size_t{64} << 20;
    if (!bytes) bytes = read_file(file, kLimit);
    // Testing `bytes` first keeps two failed reads from comparing as equal.
    if (bytes && read_file(id.file, kLimit) == bytes) return true;
  }
  return false;
}

}  // namespace corvane::tools::approval
