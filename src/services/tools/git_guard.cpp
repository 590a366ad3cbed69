// The program's own `git`, first on the PATH of approved commands.
#include "services/tools/git_guard.hpp"

#include "common/env.hpp"
#include "common/own_files.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/sandbox.hpp"
#include "common/text.hpp"
#include "services/tools/child_run.hpp"
#include "services/tools/repo_trust.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

// POSIX leaves it to the program to declare this; `run_here` passes it on to the child.
extern char** environ;

namespace corvane::tools::git_guard {

namespace fs = std::filesystem;

namespace {

// Bare repositories are used only when named (`--git-dir`, `GIT_DIR`):
// found by looking up from a folder, one a run made would be used unasked.
constexpr const char* kBareSetting = "safe.bareRepository";
constexpr const char* kBareValue = "explicit";
// The same setting as the two constants above, in the form `-c` takes; the three have to change
// together.
constexpr std::string_view kBareOption = "safe.bareRepository=explicit";
// Submodules inside submodules are followed this deep.
constexpr int kSubmoduleDepth = 8;

// The options before git's command that choose the repository or its
// settings, as `rev-parse` must get them too.
std::vector<std::string> repository_options(const std::vector<std::string>& args) {
  // These take their value from the next word, while those in `kJoined` carry it in the same word
  // after the equals sign.
  static constexpr std::string_view kWithValue[] = {"-C",          "-c",           "--git-dir",
                                                    "--work-tree", "--config-env", "--namespace"};
  static constexpr std::string_view kJoined[] = {
      "--git-dir=", "--work-tree=", "--config-env=", "--namespace="};
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Git's own options end at the first word without a dash, which is the command. So `-C sub
    // --no-pager status -c x` gives `-C sub`: `--no-pager` is passed over, and the later `-c`
    // belongs to `status`.
    if (!arg.starts_with('-') || arg == "--") break;
    if (std::ranges::find(kWithValue, arg) != std::end(kWithValue)) {
      if (i + 1 >= args.size()) break;
      out.insert(out.end(), {args[i], args[i + 1]});
      // Steps over the value, which would otherwise be read as an option or end the loop as the
      // command.
      ++i;
    } else if (arg == "--bare" || std::ranges::any_of(kJoined, [&](std::string_view prefix) {
                 return arg.starts_with(prefix);
               })) {
      out.push_back(args[i]);
    }
  }
  return out;
}

// A git that could not be started and one that exited with an error both give nullopt. The output
// comes back raw, with its line ends or NUL bytes, for `lines_of` or `pieces` to split.
std::optional<std::string> git_output(const std::string& real_git, std::vector<std::string> args,
                                      const std::map<std::string, std::string>& env,
                                      const std::optional<std::string>& cwd = std::nullopt) {
  auto result =
      process::run({.program = real_git, .args = std::move(args), .cwd = cwd, .env = env});
  if (!result || result->exit_code != 0) return std::nullopt;
  return result->stdout_bytes;
}

std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The `<=` keeps the piece after a final separator: "a:b:" gives "a", "b" and "", and an empty
  // text gives one empty piece. The pieces are views, so the text has to outlive them.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto part : pieces(text, '\n')) {
    if (!part.empty()) out.emplace_back(part);
  }
  return out;
}

std::string trust_reason(const fs::path& git_dir) {
  return fmt::format(
      "the repository {} is not the one this project had when Corvane first opened it, nor one "
      "an approved command made there, so a command that ran without approval may have written "
      "its settings",
      text::lossy_utf8(git_dir.native()));
}

// Why a submodule of the repository in `git_dir` (work tree `work_tree`) is
// not to be trusted: git enters every checked-out submodule on its own
// (`status`, `diff`), through the `.git` file in the work tree, which runs
// nobody approved may change. Its repository must lie in `trusted`.
std::optional<std::string> untrusted_submodule(const std::string& real_git, const fs::path& git_dir,
                                               const fs::path& work_tree, const fs::path& trusted,
                                               std::map<std::string, std::string> env, int depth) {
  // `env` is this call's own copy, so the two variables pin git to the repository being looked at
  // without touching the caller's map. A nested call sets them anew for its submodule.
  env["GIT_DIR"] = git_dir.native();
  env["GIT_WORK_TREE"] = work_tree.native();
  auto listed = git_output(real_git, {"ls-files", "--stage", "-z"}, env, work_tree.native());
  if (!listed) return std::nullopt;
  for (auto record : pieces(*listed, '\0')) {
    // 160000 is the mode git gives a submodule in its index. A record reads "160000 HASH 0", a tab
    // and the path, so what follows the tab is the folder below the work tree. The empty piece
    // after the last NUL fails this test too.
    if (!record.starts_with("160000 ")) continue;
    const auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    const fs::path sub = work_tree / std::string(record.substr(tab + 1));
    const fs::path entry = sub / ".git";
    // `lstat` does not follow a link, so only a real `.git` file is read for its target. A folder
    // or a link is taken as it stands and resolved below, where a link leading out of `trusted` is
    // found.
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) continue;  // not checked out
    const auto sub_dir =
        S_ISREG(st.st_mode) ? repo_trust::git_file_target(entry) : std::optional(entry);
    // A `.git` file whose target cannot be read counts as a reason as well, and the text then
    // names the `.git` entry itself.
    if (!sub_dir || !paths::lies_within(paths::resolved(*sub_dir), trusted)) {
      return fmt::format("the submodule {} uses {}", text::lossy_utf8(sub.native()),
                         trust_reason(sub_dir ? *sub_dir : entry));
    }
    // The limit also ends the recursion if submodules nest very deep. At depth 0 the submodules of
    // this repository are still checked, but those inside them are not.
    if (depth > 0) {
      if (auto why = untrusted_submodule(real_git, *sub_dir, sub, trusted, env, depth - 1))
        return why;
    }
  }
  return std::nullopt;
}

// The real git: the first on `env`'s PATH that is not this program's own,
// in a folder no run nobody approved could have written.
std::optional<std::string> real_git_of(const std::map<std::string, std::string>& env) {
  // Both the guard's folder and the folder of the running executable are left out, since finding
  // this program under the name `git` would make it start itself without end.
  std::vector<fs::path> own;
  if (const auto& folder = own_files::git_guard_folder(); !folder.empty())
    own.push_back(paths::resolved(folder));
  own.push_back(paths::resolved("/proc/self/exe").parent_path());
  auto it = env.find("PATH");
  const std::string path =
      paths::trusted_search_path(it == env.end() ? "/usr/bin:/bin" : it->second);
  for (auto dir : pieces(path, ':')) {
    const fs::path folder = paths::resolved(std::string(dir));
    if (std::ranges::find(own, folder) != own.end()) continue;
    const fs::path candidate = folder / "git";
    struct stat st {};
    // `stat` follows links, so a `git` that links to a regular file is accepted. The file test is
    // needed because a folder can pass the `X_OK` test too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate.native();
  }
  return std::nullopt;
}

// The pointers lead into `words`, which must stay alive and unchanged until the call that uses
// them. The closing null is how `execv` and `posix_spawn` find the end.
std::vector<char*> c_argv(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (auto& word : words) out.push_back(word.data());
  out.push_back(nullptr);
  return out;
}

// Runs the real git with this process's own standard streams and
// environment; answers its exit status.
int run_here(std::vector<std::string> words) {
  auto argv = c_argv(words);
  pid_t pid = -1;
  // `posix_spawn` answers the error number itself instead of setting `errno`. It does not search
  // the PATH, so `argv[0]` has to be a path, as `real_git_of` gives it.
  if (const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
      rc != 0) {
    std::fprintf(stderr, "corvane: %s: %s\n", argv[0], std::strerror(rc));
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal that interrupts the wait does not mean git has ended, so the wait is taken up
    // again.
    if (errno != EINTR) return 127;
  }
  // A death by signal is reported the way shells do it: SIGTERM, number 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_confined(const std::string& real_git, std::vector<std::string> args,
                 std::map<std::string, std::string> env, const fs::path& project) {
  // `place` stays alive to the end of the function, so the boundary handed to the run below holds
  // for as long as git is running.
  auto place = RunBoundary::make((project / ".corvane").native());
  if (!place) {
    std::fprintf(stderr, "corvane: %s\n", place.error().c_str());
    return 126;
  }
  auto result = process::run({.program = real_git,
                              .args = std::move(args),
                              .env = std::move(env),
                              .collect = false,
                              .confine = place->boundary()},
                             [](process::Stream stream, std::string chunk) {
                               const int fd = stream == process::Stream::Stdout ? 1 : 2;
                               // A write may take just part of the chunk, to a pipe for example,
                               // so the rest is sent in further rounds. An interrupted write is
                               // repeated; any other failure drops the remainder of this chunk.
                               for (size_t done = 0; done < chunk.size();) {
                                 const ssize_t n =
                                     ::write(fd, chunk.data() + done, chunk.size() - done);
                                 if (n < 0 && errno == EINTR) continue;
                                 if (n <= 0) break;
                                 done += static_cast<size_t>(n);
                               }
                             });
  if (!result) {
    std::fprintf(stderr, "corvane: %s\n", result.error().c_str());
    return 126;
  }
  // A negative code cannot be an exit status, so it becomes 137, which is 128 plus 9, the number
  // of SIGKILL.
  return result->exit_code < 0 ? 137 : result->exit_code;
}

}  // namespace

void prepare(std::map<std::string, std::string>& env, const std::optional<fs::path>& project) {
  auto it = env.find("PATH");
  // The guard's folder is put in front after the filtering, so it leads whatever the filter
  // removes. No colon is added to an empty path, because an empty entry in PATH means the current
  // folder.
  std::string path = paths::trusted_search_path(it == env.end() ? "" : it->second);
  if (const auto& folder = own_files::git_guard_folder(); !folder.empty())
    path = path.empty() ? folder : folder + ":" + path;
  env["PATH"] = path;
  if (project) {
    // Before anything runs, what the project holds is the person's, if the
    // program has not seen it yet.
    repo_trust::note_project_seen(*project);
    env[kProjectVariable] = paths::resolved(*project).native();
  } else {
    // A value inherited from the surrounding environment would otherwise tell the guard about a
    // project this command does not have.
    env.erase(kProjectVariable);
  }
  // Appended to what the environment already sets the same way.
  size_t count = 0;
  // Git reads numbered pairs from 0 up to the count. With a count of 2, pairs 0 and 1 are taken,
  // so the new one gets number 2 and the count becomes 3. Without a count, or with one that is not
  // a number, the pair gets number 0.
  if (auto c = env.find("GIT_CONFIG_COUNT"); c != env.end()) {
    std::from_chars(c->second.data(), c->second.data() + c->second.size(), count);
  }
  env[fmt::format("GIT_CONFIG_KEY_{}", count)] = kBareSetting;
  env[fmt::format("GIT_CONFIG_VALUE_{}", count)] = kBareValue;
  env["GIT_CONFIG_COUNT"] = std::to_string(count + 1);
}

Verdict judge(const std::string& real_git, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env,
              const std::optional<fs::path>& project_path) {
  Verdict verdict;
  // The question to git carries the caller's own repository options, so git looks where the real
  // command would look. They have to stand before `rev-parse`, as git takes them only ahead of its
  // command.
  auto ask = repository_options(args);
  ask.insert(ask.end(), {"-c", std::string(kBareOption), "rev-parse"});
  auto first = ask;
  // Git prints one line for each of these in this order: the folder first, then "true" or "false".
  // The code below relies on that order.
  first.insert(first.end(), {"--absolute-git-dir", "--is-bare-repository"});
  const auto found = git_output(real_git, first, env);
  // The verdict stays without a `git_dir`, which `main` takes to mean that the command may be
  // about to make a repository.
  if (!found) return verdict;
  const auto lines = lines_of(*found);
  if (lines.size() != 2) return verdict;
  const fs::path git_dir = paths::resolved(lines[0]);
  verdict.git_dir = git_dir;
  std::optional<fs::path> work_tree;
  // A bare repository has no work tree, and `--show-toplevel` would fail there. That is also why
  // it is a second question: in the first it would spoil the answer for bare repositories.
  if (lines[1] == "false") {
    auto second = ask;
    second.emplace_back("--show-toplevel");
    if (auto top = git_output(real_git, second, env); top && !lines_of(*top).empty())
      work_tree = paths::resolved(lines_of(*top).front());
  }
  if (!project_path) return verdict;
  const fs::path project = paths::resolved(*project_path);

  const auto trusted = repo_trust::trusted_repository(project);
  // Lying below the project's own git folder is enough, so a submodule that git keeps under
  // `.git/modules` passes when the command runs inside it.
  if (trusted && paths::lies_within(git_dir, trusted->git_dir)) {
    if (work_tree) {
      verdict.confine_because = untrusted_submodule(real_git, git_dir, *work_tree, trusted->git_dir,
                                                    env, kSubmoduleDepth);
    }
    return verdict;
  }
  // Either side is enough. For a project in /p, a git folder in /tmp/g with its work tree in
  // /p/src gives a reason, while /q/.git with its work tree in /q does not.
  const bool touches_project = paths::lies_within(git_dir, project) ||
                               (work_tree && paths::lies_within(*work_tree, project));
  if (touches_project) verdict.confine_because = trust_reason(git_dir);
  return verdict;
}

int main(int argc, char** argv) {
  auto env = env::snapshot();
  const auto real = real_git_of(env);
  if (!real) {
    std::fprintf(stderr, "corvane: git: no git found on the PATH\n");
    return 127;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<fs::path> project;
  if (auto it = env.find(kProjectVariable); it != env.end() && !it->second.empty())
    project = fs::path(it->second);

  std::vector<std::string> words = {*real, "-c", std::string(kBareOption)};
  words.insert(words.end(), args.begin(), args.end());
  if (!project) {
    // `execv` puts git in place of this process, so streams, signals and the exit status are git's
    // own. It returns only when it failed, which is why an error report follows without a test.
    auto c = c_argv(words);
    ::execv(c[0], c.data());
    std::fprintf(stderr, "corvane: %s: %s\n", real->c_str(), std::strerror(errno));
    return 127;
  }

  const Verdict verdict = judge(*real, args, env, project);
  if (!verdict.git_dir) {
    // No repository yet: one this command makes at the project's top is the
    // person's (they approved the command).
    const auto before = repo_trust::top_repository(*project);
    // Git runs as a child here, since control has to come back to record a repository it made.
    // `before` is taken ahead of the run so that the record can tell a new repository from one
    // already there, and a failed command records nothing.
    const int status = run_here(std::move(words));
    if (status == 0) repo_trust::note_made_by_approved(*project, before);
    return status;
  }
  if (!verdict.confine_because) {
    auto c = c_argv(words);
    ::execv(c[0], c.data());
    std::fprintf(stderr, "corvane: %s: %s\n", real->c_str(), std::strerror(errno));
    return 127;
  }
  // Without a sandbox there is no way to hold git to the project, so the command is refused with
  // 126, the code shells use for a command that cannot be run.
  if (sandbox::mode() == sandbox::Mode::kNone) {
    std::fprintf(stderr,
                 "corvane: git was not run: %s, and this machine has no sandbox to run it in.\n",
                 verdict.confine_because->c_str());
    return 126;
  }
  // The notice goes to standard error, so a caller that reads git's standard output gets git's
  // text alone.
  std::fprintf(stderr,
               "corvane: git runs in the sandbox here: %s. What it tries outside the project is "
               "refused.\n",
               verdict.confine_because->c_str());
  // The first word is the path of git, which `run_confined` takes separately. The bare repository
  // setting that follows it stays among the arguments.
  std::vector<std::string> confined_args(words.begin() + 1, words.end());
  return run_confined(*real, std::move(confined_args), std::move(env), *project);
}

}  // namespace corvane::tools::git_guard
