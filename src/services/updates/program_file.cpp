// The running program's path and replacing its file whole with an update.
#include "services/updates/program_file.hpp"

#include "common/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::updates {

namespace {

// Closes a descriptor and removes the temporary file unless released.
struct TempFile {
  // -1 means there is no descriptor to close, just as an empty path means there is no file to
  // remove; install() uses both to release what it no longer owns.
  int fd = -1;
  std::string path;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// The error number comes in as an argument and becomes text before the caller's TempFile is
// destroyed, whose close and unlink could change errno.
std::unexpected<std::string> failure(std::string_view step, const std::filesystem::path& path,
                                     int err) {
  return std::unexpected(
      fmt::format("{} `{}` failed: {}", step, path.string(), os_error_text(err)));
}

}  // namespace

const std::filesystem::path& running_program_path() {
  static const std::filesystem::path path = [] {
    std::error_code ec;
    // Keeps the link's text as it was at the first call. Once the file is replaced, Linux reports
    // the old path with " (deleted)" appended.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return path;
}

std::filesystem::path restart_program_path() {
  const auto& path = running_program_path();
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(path.c_str(), X_OK) == 0) {
    return path;
  }
  return "/proc/self/exe";
}

std::expected<void, std::string> ProgramFileInstaller::install(std::string_view package) {
  if (target_.empty()) {
    return std::unexpected(std::string("the running program's file is not known"));
  }
  struct stat st {};
  if (::stat(target_.c_str(), &st) != 0) return failure("reading", target_, errno);
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("`{}` is not a regular file", target_.string()));
  }
  // The temporary file goes in the target's own folder because rename cannot cross file systems.
  const auto folder = target_.parent_path();
  TempFile temp;
  temp.path = (folder / ("." + target_.filename().string() + ".update-XXXXXX")).string();
  // mkostemp overwrites the X's in place, so temp.path then holds the real name.
  temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (temp.fd < 0) {
    const int err = errno;
    // No file was created, so the destructor must have nothing to unlink.
    temp.path.clear();
    return failure("writing the update beside", target_, err);
  }
  const char* data = package.data();
  size_t left = package.size();
  while (left > 0) {
    // write may take fewer bytes than asked, hence the loop; an interrupted call is repeated from
    // the same position.
    const ssize_t n = ::write(temp.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("writing", temp.path, errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // mkostemp creates the file readable and writable by its owner only; without this step the new
  // program could not be executed. The mask drops the set-user-ID, set-group-ID and sticky bits.
  if (::fchmod(temp.fd, st.st_mode & 0777) != 0)
    return failure("setting the mode of", temp.path, errno);
  // Must come before the rename, or a crash could leave the program's name on a file whose
  // contents never reached the disk.
  if (::fsync(temp.fd) != 0) return failure("flushing", temp.path, errno);
  const int fd = temp.fd;
  // Released before the close, so the destructor cannot close the same number again when close
  // reports an error.
  temp.fd = -1;
  if (::close(fd) != 0) return failure("closing", temp.path, errno);
  if (::rename(temp.path.c_str(), target_.c_str()) != 0)
    return failure("replacing", target_, errno);
  // The temporary name is gone after the rename, so there is nothing left to remove.
  temp.path.clear();
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The replacement has already happened, so a failure to open or flush the folder is not
  // reported.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace corvane::updates
