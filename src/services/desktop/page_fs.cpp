// The file-system operations the pages may call.
#include "services/desktop/page_fs.hpp"

#include "common/dir_fd.hpp"
#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "services/desktop/grant.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane::desktop {
namespace {

constexpr std::string_view kChangedOnDisk = "the file changed on disk since it was read";

std::string failure(std::string_view operation, std::string_view path, int err) {
  return fmt::format("{} `{}` failed: {}", operation, path, os_error_text(err));
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
  if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
  out += kAlphabet[n >> 18 & 63];
  out += kAlphabet[n >> 12 & 63];
  out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
  out += '=';
  return out;
}

int64_t millis(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// The creation time when the file system records it.
json::Value birth_time(const std::string& path, bool lstat) {
  struct statx stx {};
  const int flags = lstat ? AT_SYMLINK_NOFOLLOW : 0;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BTIME, &stx) != 0) return nullptr;
  if ((stx.stx_mask & STATX_BTIME) == 0) return nullptr;
  return static_cast<int64_t>(stx.stx_btime.tv_sec) * 1000 + stx.stx_btime.tv_nsec / 1'000'000;
}

// The file a write lands in: a symbolic link is followed to the file it names, so that the
// link stays and its target changes (a dangling link's target is created).
std::expected<std::string, std::string> write_target(std::string_view operation,
                                                     std::string_view path) {
  std::filesystem::path at(path);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at.string();
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(at, ec);
    if (ec) return std::unexpected(failure(operation, path, ec.value()));
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return std::unexpected(failure(operation, path, ELOOP));
}

// Writes the file the way its permissions and its kind allow. A new file, or
// one of the user's own with no other name in a folder the user may change,
// is replaced whole in one step. A file the user may not write is refused
// with the system's text; anything that is not a regular file is refused
// rather than replaced. Other files are written in place, since a
// replacement would leave their other names with the old text (hard links)
// or change their owner.
std::expected<void, std::string> write_as_allowed(const std::string& target,
                                                  std::string_view contents) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return files::write_atomic(target, contents);
    return std::unexpected(os_error_text(errno));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(files::kNotRegular));
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  const auto dir = std::filesystem::path(target).parent_path();
  const bool replaceable = st.st_nlink == 1 && st.st_uid == ::geteuid() &&
                           ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  if (replaceable) return files::write_atomic(target, contents);
  return files::write_in_place(target, contents);
}

std::string identity_of(const struct stat& st) {
  return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

// Where a write of `path` lands, every link followed: the folder's real path and the name.
std::expected<std::filesystem::path, std::string> resolved_target(std::string_view operation,
                                                                  std::string_view path) {
  auto target = write_target(operation, path);
  if (!target) return std::unexpected(target.error());
  const std::filesystem::path at(*target);
  std::error_code ec;
  const auto folder = std::filesystem::canonical(at.parent_path(), ec);
  if (ec) return std::unexpected(failure(operation, path, ec.value()));
  return folder / at.filename();
}

// `path` without the `root` before it; empty when it is not below `root`.
std::filesystem::path below(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto rel = path.lexically_relative(root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return {};
  return rel;
}

// Writes `rel` below the real folder `root` without following any link: each folder is opened
// from the one before it, and the file is named through the last one held open.
std::expected<void, std::string> write_beneath(const std::filesystem::path& root,
                                               const std::filesystem::path& rel,
                                               std::string_view contents,
                                               const std::optional<std::string>& identity) {
  auto dir = dirfd::open_beneath(root, rel.parent_path());
  if (!dir) return std::unexpected(dir.error());
  const auto name = rel.filename();
  struct stat st {};
  const bool present = ::fstatat(dir->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present && errno != ENOENT) return std::unexpected(os_error_text(errno));
  if (present && S_ISLNK(st.st_mode)) return std::unexpected(os_error_text(ELOOP));
  if (identity && (!present || identity_of(st) != *identity)) {
    return std::unexpected(std::string(kChangedOnDisk));
  }
  // The folder held open, named through its descriptor: the writers open and replace the
  // file in it, and never follow a link at its name.
  const auto held = std::filesystem::path(fmt::format("/proc/self/fd/{}", dir->fd)) / name;
  return write_as_allowed(held.string(), contents);
}

}  // namespace

std::expected<void, std::string> check_page_path(std::string_view operation, std::string_view path,
                                                 bool write) {
  // Checked first so that no later message carries the NUL.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("{} refused: the path contains a NUL character", operation));
  }
  if (path.empty() || path.front() != '/') {
    return std::unexpected(
        fmt::format("{} refused: `{}` is not an absolute path", operation, path));
  }
  if (!scope_allows_path(fs_scope(), path) || (write && !scope_allows_path(write_scope(), path))) {
    return std::unexpected(
        fmt::format("{} refused: `{}` is outside the allowed scope", operation, path));
  }
  return {};
}

std::expected<std::string, std::string> fs_read_text_file(std::string_view path) {
  constexpr std::string_view kOp = "read_text_file";
  if (auto ok = check_page_path(kOp, path); !ok) return std::unexpected(ok.error());
  auto bytes = files::read_bounded(std::string(path), kPageReadLimit);
  if (!bytes) return std::unexpected(fmt::format("{} `{}` failed: {}", kOp, path, bytes.error()));
  return text::lossy_utf8(*bytes);
}

std::expected<std::string, std::string> fs_read_file_base64(std::string_view path) {
  constexpr std::string_view kOp = "read_file";
  if (auto ok = check_page_path(kOp, path); !ok) return std::unexpected(ok.error());
  auto bytes = files::read_bounded(std::string(path), kPageReadLimit);
  if (!bytes) return std::unexpected(fmt::format("{} `{}` failed: {}", kOp, path, bytes.error()));
  return base64_encode(*bytes);
}

std::expected<void, std::string> fs_write_text_file(std::string_view path,
                                                    std::string_view contents) {
  constexpr std::string_view kOp = "write_text_file";
  if (auto ok = check_page_path(kOp, path, true); !ok) return ok;
  auto target = write_target(kOp, path);
  if (!target) return std::unexpected(target.error());
  if (auto ok = check_page_path(kOp, *target, true); !ok) return ok;
  auto written = write_as_allowed(*target, contents);
  if (!written) {
    return std::unexpected(fmt::format("{} `{}` failed: {}", kOp, path, written.error()));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> fs_save_text_file(
    std::string_view path, std::string_view contents, const SaveOptions& options) {
  constexpr std::string_view kOp = "write_text_file";
  if (auto ok = check_page_path(kOp, path, true); !ok) return std::unexpected(ok.error());
  if (options.project.empty() || options.project.front() != '/') {
    return std::unexpected(
        fmt::format("{} refused: `{}` is not an absolute path", kOp, options.project));
  }
  if (options.leave_project) {
    if (auto ok = fs_write_text_file(path, contents); !ok) return std::unexpected(ok.error());
    return std::nullopt;
  }
  std::error_code ec;
  const auto project = std::filesystem::canonical(options.project, ec);
  if (ec) return std::unexpected(failure(kOp, options.project, ec.value()));
  auto target = resolved_target(kOp, path);
  if (!target) return std::unexpected(target.error());
  const auto rel = below(project, *target);
  if (rel.empty()) return target->string();
  if (auto ok = check_page_path(kOp, target->string(), true); !ok) {
    return std::unexpected(ok.error());
  }
  if (auto written = write_beneath(project, rel, contents, options.identity); !written) {
    return std::unexpected(fmt::format("{} `{}` failed: {}", kOp, path, written.error()));
  }
  return std::nullopt;
}

std::expected<void, std::string> fs_rename(std::string_view from, std::string_view to) {
  constexpr std::string_view kOp = "rename";
  if (auto ok = check_page_path(kOp, from, true); !ok) return ok;
  if (auto ok = check_page_path(kOp, to, true); !ok) return ok;
  if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) {
    return std::unexpected(failure(kOp, from, errno));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> fs_rename_in_project(
    std::string_view from, std::string_view to, const InProject& where) {
  constexpr std::string_view kOp = "rename";
  if (!where.project || where.leave_project) {
    return act_in_project(
        {from, to}, where, AtLink::kItself,
        [](const std::vector<std::string>& given) { return fs_rename(given[0], given[1]); });
  }
  if (auto ok = check_page_path(kOp, from, true); !ok) return std::unexpected(ok.error());
  if (auto ok = check_page_path(kOp, to, true); !ok) return std::unexpected(ok.error());
  // Each name's folder is opened one by one from the project without following a link, so
  // that a link put in place after the check fails the rename rather than being followed.
  std::vector<std::pair<dirfd::Fd, std::filesystem::path>> ends;
  for (const auto path : {from, to}) {
    auto landing = landing_of(*where.project, path, AtLink::kItself);
    if (!landing) return std::unexpected(landing.error());
    if (!landing->inside) return landing->place.string();
    const auto rel = below(landing->project, landing->place);
    if (rel.empty()) return std::unexpected(failure(kOp, from, EBUSY));
    auto dir = dirfd::open_beneath(landing->project, rel.parent_path());
    if (!dir) return std::unexpected(fmt::format("{} `{}` failed: {}", kOp, from, dir.error()));
    ends.emplace_back(std::move(*dir), rel.filename());
  }
  if (::renameat(ends[0].first.fd, ends[0].second.c_str(), ends[1].first.fd,
                 ends[1].second.c_str()) != 0) {
    return std::unexpected(failure(kOp, from, errno));
  }
  return std::nullopt;
}

std::expected<bool, std::string> fs_exists(std::string_view path) {
  constexpr std::string_view kOp = "exists";
  if (auto ok = check_page_path(kOp, path); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::path(path), ec);
  // A missing file (or a missing folder on the way) is an answer; anything
  // else the system reports, such as a folder that may not be searched, is not.
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (ec) return std::unexpected(failure(kOp, path, ec.value()));
  return true;
}

std::expected<json::Value, std::string> fs_stat(std::string_view path, bool lstat) {
  constexpr std::string_view kOp = "stat";
  if (auto ok = check_page_path(kOp, path); !ok) return std::unexpected(ok.error());
  const std::string p(path);
  struct stat st {};
  const int rc = lstat ? ::lstat(p.c_str(), &st) : ::stat(p.c_str(), &st);
  if (rc != 0) return std::unexpected(failure(kOp, path, errno));
  const auto mode = st.st_mode & 07777;
  json::Value out = json::Value::object();
  out["isFile"] = S_ISREG(st.st_mode);
  out["isDirectory"] = S_ISDIR(st.st_mode);
  out["isSymlink"] = S_ISLNK(st.st_mode);
  out["size"] = static_cast<uint64_t>(st.st_size);
  out["mtime"] = millis(st.st_mtim);
  out["atime"] = millis(st.st_atim);
  out["birthtime"] = birth_time(p, lstat);
  out["readonly"] = (mode & 0222) == 0;
  out["mode"] = static_cast<uint32_t>(mode);
  // Whether this user may write it, as the system judges.
  out["writable"] =
      ::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS | (lstat ? AT_SYMLINK_NOFOLLOW : 0)) == 0;
  out["identity"] = identity_of(st);
  return out;
}

}  // namespace corvane::desktop
