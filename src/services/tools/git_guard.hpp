// The program's own `git`, first on the PATH of approved commands.
//
// Git chooses its repository itself (the working folder, `-C`, `--git-dir`,
// `GIT_DIR`, `.git` files, submodules), and every repository holds settings
// that name programs to run. So the program's `git` asks the real git which
// repository it would use, and runs the command as it is only when that is
// the project's trusted repository (see repo_trust.hpp) or lies wholly
// outside the project; any other, which a run nobody approved could have
// made or changed, gets the command in the sandbox, with the project
// writable, and a line on standard error saying so. Bare repositories are
// used only when named.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tools::git_guard {

// The variable that names the project to the program's `git`.
inline constexpr const char* kProjectVariable = "CORVANE_GIT_PROJECT";

// The environment of an approved command in `project` (none before a folder
// is chosen): PATH without the folders runs nobody approved could have
// written, led by the folder of the program's own `git`; the project named
// for it; bare repositories used only when named, whichever git runs.
void prepare(std::map<std::string, std::string>& env,
             const std::optional<std::filesystem::path>& project);

// Why the repository git would use for `args` (in this process's working
// folder, with `env`) is not to be trusted; nothing when it may run as it
// is. `real_git` is the git to ask.
struct Verdict {
  // A repository git would use; nothing when it would use none.
  std::optional<std::filesystem::path> git_dir;
  // Why it runs in the sandbox; nothing when it runs as it is.
  std::optional<std::string> confine_because;
};
Verdict judge(const std::string& real_git, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env,
              const std::optional<std::filesystem::path>& project);

// The work of the program's `git`: `argv` as it was called. Answers the exit
// code.
int main(int argc, char** argv);

}  // namespace corvane::tools::git_guard
