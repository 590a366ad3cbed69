// Installing a variant's executable from a zip archive or disk image.
#include "services/models/archive_install.hpp"

#include "common/env.hpp"
#include "common/os_error.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/zip.hpp"
#include "common/zip_extract.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <system_error>

namespace corvane::models {

namespace fs = std::filesystem;

namespace {

// Deeper folders in a disk image are not searched.
constexpr int kMaxSearchDepth = 64;

// For "tool", the entries "tool" and "bin/tool" match, but "bin/my-tool" does not, because the
// comparison starts right after the last slash.
bool entry_matches(const zip::Entry& entry, std::string_view file_name) {
  if (entry.is_directory() || entry.is_symlink()) return false;
  if (entry.name == file_name) return true;
  const size_t slash = entry.name.rfind('/');
  return slash != std::string::npos && std::string_view(entry.name).substr(slash + 1) == file_name;
}

// The entry takes the installed file's name only once it is whole; a failed
// extraction leaves no partial file and an earlier installed file as it was.
std::expected<void, std::string> extract_to_file(const zip::Archive& archive, size_t index,
                                                 const fs::path& folder,
                                                 const std::string& file_name, uint64_t max_size,
                                                 std::optional<uint64_t> free_bytes) {
  // The extraction works relative to this descriptor. O_DIRECTORY makes the open fail when
  // `folder` is something else, and O_CLOEXEC keeps the descriptor out of programs started
  // meanwhile.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(os_error_text(errno));
  // The result is held until the descriptor is closed, so success and failure both release it.
  auto done = zip::extract_file(archive, index, dir, file_name, max_size, free_bytes);
  ::close(dir);
  if (!done) return std::unexpected(done.error());
  return {};
}

// Adds read and execute for everyone and write for the owner.
std::expected<void, std::string> widen_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  // The mask drops the file type bits that `st_mode` also carries. Bits already set are kept: 0644
  // becomes 0755, and 0777 stays 0777.
  if (::chmod(path.c_str(), (st.st_mode & 07777) | 0755) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

// The starting folder has depth 0, so folders up to 64 levels below it are still searched. A
// folder that cannot be opened counts as holding no match, and the caller goes on with its next
// entry.
std::optional<fs::path> find_below(const fs::path& dir, std::string_view name, int depth) {
  if (depth > kMaxSearchDepth) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    // Looks at the entry itself, so a link is neither a directory nor a regular file here and
    // falls through both tests.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      // A folder is entered but never matched by its own name, so a folder called like the wanted
      // file does not end the search.
      if (auto hit = find_below(it->path(), name, depth + 1)) return hit;
      continue;
    }
    const std::string entry_name = it->path().filename().string();
    if (fs::is_regular_file(status) && text::is_valid_utf8(entry_name) && entry_name == name) {
      return it->path();
    }
  }
  return std::nullopt;
}

// A folder of its own for one disk image: private to this user, so nothing
// else can put files where the search looks.
std::expected<fs::path, std::string> make_mount_dir() {
  const std::string tmp = env::get("TMPDIR").value_or("");
  // An empty TMPDIR is treated like an unset one; used as it is, it would put the folder below the
  // current directory.
  const fs::path base = tmp.empty() ? fs::path("/tmp") : fs::path(tmp);
  std::string pattern = (base / fmt::format("corvane_dmg_{}_XXXXXX", ::getpid())).string();
  // `mkdtemp` replaces the six X characters in the buffer itself, so `pattern` must be writable
  // and afterwards holds the real path. The folder is created with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(os_error_text(errno));
  return fs::path(pattern);
}

// Detaches the image, then removes the folder: with its contents when the
// detach succeeded, else only when it is empty, so files of an image that is
// still attached are never deleted.
void release_mount_dir(const DiskImageTool& tool, const fs::path& mount_dir) {
  std::error_code ec;
  // Also called when attaching failed or was never tried. If the detach then reports failure,
  // `rmdir` still clears away an empty folder. The extracting tool always reports success, so its
  // unpacked files go with the folder.
  if (tool.detach(mount_dir)) {
    fs::remove_all(mount_dir, ec);
  } else {
    ::rmdir(mount_dir.c_str());
  }
}

// Keeps two failures apart: an error means the program could not be run, false means it ran and
// ended with a status other than 0.
std::expected<bool, std::string> run_tool(const std::string& program,
                                          std::vector<std::string> args) {
  auto result =
      process::run(process::Options{.program = program, .args = std::move(args), .collect = false});
  if (!result) return std::unexpected(result.error());
  return result->exit_code == 0;
}

std::expected<fs::path, std::string> extract_from_zip(const fs::path& archive_path,
                                                      const fs::path& folder,
                                                      std::string_view file_name, uint64_t max_size,
                                                      std::optional<uint64_t> free_bytes) {
  auto archive = zip::Archive::open(archive_path);
  if (!archive) return std::unexpected(archive.error());
  const auto& entries = archive->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    // Runs for every entry up to and including the match, so a bad entry listed before the wanted
    // file refuses the whole archive. Entries after the match are not looked at.
    if (auto ok = archive->check(i); !ok) return std::unexpected(ok.error());
    if (!entry_matches(entries[i], file_name)) continue;
    // The first match decides: if its extraction fails, later entries of the same name are not
    // tried.
    if (auto ok =
            extract_to_file(*archive, i, folder, std::string(file_name), max_size, free_bytes);
        !ok) {
      return std::unexpected(ok.error());
    }
    return folder / file_name;
  }
  return std::unexpected(
      fmt::format("Could not find '{}' inside the downloaded zip archive", file_name));
}

}  // namespace

std::expected<fs::path, std::string> install_from_zip(const fs::path& archive_path,
                                                      const fs::path& folder,
                                                      std::string_view file_name, uint64_t max_size,
                                                      std::optional<uint64_t> free_bytes) {
  auto installed = extract_from_zip(archive_path, folder, file_name, max_size, free_bytes);
  // The download is of no use afterwards, whether the file came out of it or not.
  std::error_code ec;
  // The archive object was local to `extract_from_zip` and is gone by now. A failed removal is
  // ignored and does not change the result.
  fs::remove(archive_path, ec);
  if (!installed) return installed;
  // Failing to set the mode fails the install, even though the file has been extracted.
  if (auto ok = widen_mode(*installed); !ok) return std::unexpected(ok.error());
  return installed;
}

std::expected<bool, std::string> MountingDiskImageTool::attach(const fs::path& image,
                                                               const fs::path& mount_dir) const {
  // `-mountpoint` puts the volume in the private folder instead of its default place, and
  // `-nobrowse` keeps it from showing up in the Finder.
  return run_tool(program_,
                  {"attach", "-nobrowse", "-mountpoint", mount_dir.string(), image.string()});
}

bool MountingDiskImageTool::detach(const fs::path& mount_dir) const {
  auto ok = run_tool(program_, {"detach", mount_dir.string()});
  // A tool that could not be started also counts as not detached, so `release_mount_dir` does not
  // delete what may still be mounted files.
  return ok && *ok;
}

std::expected<bool, std::string> ExtractingDiskImageTool::attach(const fs::path& image,
                                                                 const fs::path& mount_dir) const {
  // "-snl" keeps links as links; "-y" answers every question with yes.
  auto ran = run_tool(program_,
                      {"x", "-y", "-snl", "-bd", "-o" + mount_dir.string(), "--", image.string()});
  // Only a missing program gets the install hint; other errors and the exit result pass through
  // unchanged.
  if (!ran && process::is_not_found(ran.error())) {
    return std::unexpected("7-Zip (7zz) is needed to unpack disk images; install the 7zip package");
  }
  return ran;
}

// Adds up the "Size = " lines of 7-Zip's technical listing and compares the sum with the limit and
// then with the free space. Lines "Size = 1000" and "Size = 500" give 1500. This has to come
// before attaching, because this tool attaches by writing the files out.
std::expected<void, std::string> ExtractingDiskImageTool::check_size(
    const fs::path& image, uint64_t max_size, const fs::path& mount_dir) const {
  auto listed = process::run({.program = program_, .args = {"l", "-slt", "--", image.string()}});
  // Without the program, or for an image it cannot read, attaching says why.
  if (!listed || listed->exit_code != 0) return {};
  uint64_t total = 0;
  std::string_view rest = listed->stdout_bytes;
  constexpr std::string_view kSize = "Size = ";
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // On a last line without a newline `end` is npos, so the whole remainder is taken and `rest`
    // becomes empty, which ends the loop.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Only the start of the line counts, so "Packed Size = " lines are not added.
    if (!line.starts_with(kSize)) continue;
    line.remove_prefix(kSize.size());
    uint64_t size = 0;
    // Reading stops at the first character that is not a digit. With no number after the prefix,
    // `size` stays 0 and adds nothing.
    std::from_chars(line.data(), line.data() + line.size(), size);
    // Stops at the largest uint64_t instead of wrapping round, since a wrapped sum could look
    // small enough to pass.
    total = size > std::numeric_limits<uint64_t>::max() - total
                ? std::numeric_limits<uint64_t>::max()
                : total + size;
  }
  if (total > max_size) {
    return std::unexpected(fmt::format(
        "Refusing disk image: its files hold {} bytes, more than the {} allowed", total, max_size));
  }
  // Measured at the mount folder because the files are unpacked there, which may be on another
  // disk than the install folder. If the folder cannot be opened or measured, this second check is
  // skipped.
  const int dir = ::open(mount_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto free_bytes = dir < 0 ? std::nullopt : zip::free_space(dir);
  if (dir >= 0) ::close(dir);
  // The difference in the message is the margin: if 1000 free bytes left a spare room of 900, a
  // total of 950 would be refused with a margin of 100.
  if (free_bytes && total > zip::spare_room(*free_bytes)) {
    return std::unexpected(fmt::format(
        "Refusing disk image: its files hold {} bytes, which would leave less than {} bytes free "
        "on its disk, which has {} free",
        total, *free_bytes - zip::spare_room(*free_bytes), *free_bytes));
  }
  return {};
}

// The tool is built on the first call and lives until the program ends, so the returned reference
// can be kept and serves as a default argument.
const DiskImageTool& system_disk_image_tool() {
#ifdef __APPLE__
  static const MountingDiskImageTool tool("hdiutil");
#else
  static const ExtractingDiskImageTool tool("7zz");
#endif
  return tool;
}

std::expected<fs::path, std::string> install_from_disk_image(const fs::path& image,
                                                             const fs::path& folder,
                                                             std::string_view file_name,
                                                             uint64_t max_size,
                                                             const DiskImageTool& tool) {
  auto mount_dir = make_mount_dir();
  if (!mount_dir) return std::unexpected(mount_dir.error());
  // The image is of no use afterwards, whether the file came out of it or not.
  struct RemoveImage {
    // Held by reference, so the caller's path must outlive this call. The destructor runs after
    // the return paths below have called `release_mount_dir`, so the image is deleted only after
    // the detach was tried.
    const fs::path& image;
    ~RemoveImage() {
      std::error_code ec;
      fs::remove(image, ec);
    }
  } remove_image{image};

  if (auto ok = tool.check_size(image, max_size, *mount_dir); !ok) {
    release_mount_dir(tool, *mount_dir);
    return std::unexpected(ok.error());
  }
  auto attached = tool.attach(image, *mount_dir);
  // A failed attach is released too, since an extraction that broke off may have left files. The
  // tool's own error text is passed on; a plain failure gets the general message.
  if (!attached || !*attached) {
    release_mount_dir(tool, *mount_dir);
    if (!attached) return std::unexpected(attached.error());
    return std::unexpected("Failed to mount DMG");
  }

  auto found = find_binary_in_dir(*mount_dir, file_name);
  // A second full search, so the exact name wins wherever it lies. A file found this way is still
  // installed under `file_name`.
  if (!found) found = find_binary_in_dir(*mount_dir, "HandBrakeCLI");
  if (!found) {
    release_mount_dir(tool, *mount_dir);
    return std::unexpected(fmt::format("Could not find '{}' inside the DMG", file_name));
  }

  const fs::path installed = folder / file_name;
  std::error_code ec;
  // The mounting tool keeps the default `check_size`, which accepts everything, so for it this is
  // where the limit takes effect. If the size cannot be read, the copy goes ahead and reports its
  // own error.
  if (const auto size = fs::file_size(*found, ec); !ec && size > max_size) {
    release_mount_dir(tool, *mount_dir);
    return std::unexpected(fmt::format("Refusing '{}': its {} bytes are more than the {} allowed",
                                       text::lossy_utf8(found->filename().string()), size,
                                       max_size));
  }
  fs::copy_file(*found, installed, fs::copy_options::overwrite_existing, ec);
  // Comes after the copy, which reads from the mounted files, and before `ec` is looked at, so a
  // failed copy also releases the folder.
  release_mount_dir(tool, *mount_dir);
  if (ec) return std::unexpected(os_error_text(ec.value()));

  (void)widen_mode(installed);
  return installed;
}

std::optional<fs::path> find_binary_in_dir(const fs::path& dir, std::string_view name) {
  return find_below(dir, name, 0);
}

}  // namespace corvane::models
