// The program's own files.
#include "common/own_files.hpp"

#include "own_file_paths.hpp"

#include <unistd.h>

#include <system_error>

namespace corvane::own_files {

namespace fs = std::filesystem;

namespace {

// Locates the program's helpers and lists what must stay unchanged. Each lookup tries the folder
// of the running executable first, then the path fixed at build time, and yields an empty result
// when neither passes its test; all() gathers the results with links resolved. An unreadable
// /proc/self/exe leaves only the build path.
fs::path running_program() {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

// `name` beside the running program when it is there and `usable`, else
// `built` when that is.
template <typename Usable>
std::string beside_or_built(const fs::path& name, const char* built, Usable usable) {
  if (const auto self = running_program(); !self.empty()) {
    const auto beside = self.parent_path() / name;
    if (usable(beside)) return beside.string();
  }
  if (usable(fs::path(built))) return std::string(built);
  return std::string();
}

bool executable(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

const std::string& confine_step() {
  // Looked up once, on the first call; helpers that appear later go unnoticed until restart.
  static const std::string step =
      beside_or_built("corvane-confine", kConfineHelperBuildPath, executable);
  return step;
}

const std::string& git_guard_folder() {
  static const std::string folder =
      beside_or_built("git-guard", kGitGuardBuildFolder,
                      [](const fs::path& dir) { return executable(dir / "git"); });
  return folder;
}

std::vector<fs::path> all() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const fs::path& path :
       {running_program(), fs::path(confine_step()), fs::path(git_guard_folder())}) {
    if (path.empty()) continue;
    // A path that does not resolve is left out, not reported; canonical resets ec on each call.
    auto real = fs::canonical(path, ec);
    if (!ec) out.push_back(std::move(real));
  }
  return out;
}

}  // namespace corvane::own_files
