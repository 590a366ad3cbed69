// The file the running program was started from, and its replacement.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::updates {

// The file the running program was started from, resolved from
// /proc/self/exe at the first call (the shell calls it at start-up, before
// anything can replace the file); empty when it cannot be resolved.
const std::filesystem::path& running_program_path();

// What a restart executes: the file resolved at start when it still names an
// executable file (after an update it holds the new program, whereas
// /proc/self/exe still names the old one, which is gone), else
// "/proc/self/exe".
std::filesystem::path restart_program_path();

// Puts a verified update package in place.
class PackageInstaller {
 public:
  virtual ~PackageInstaller() = default;
  virtual std::expected<void, std::string> install(std::string_view package) = 0;
};

// On Linux the package is the program file itself, which holds the embedded
// interface. It is written to a new file beside the target, given the target's
// permission bits, flushed to disk and then renamed over the target, so the
// program file is at every moment either the old or the new one whole. The
// running process keeps its (now unnamed) old file until it restarts.
class ProgramFileInstaller final : public PackageInstaller {
 public:
  explicit ProgramFileInstaller(std::filesystem::path target) : target_(std::move(target)) {}
  std::expected<void, std::string> install(std::string_view package) override;

 private:
  std::filesystem::path target_;
};

}  // namespace corvane::updates
