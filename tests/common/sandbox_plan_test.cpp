// The sandbox's plan as the README states it, and the sandbox wherever the
// program and the project live.

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/sandbox.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace corvane::sandbox {
namespace {

namespace fs = std::filesystem;

std::string squeezed(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// Every sentence of what each mode keeps stands in the README as it is.
TEST(SandboxPlan, TheReadmeSaysWhatEachModeKeeps) {
  auto readme = files::read(fs::path(CORVANE_SOURCE_ROOT) / "README.md");
  ASSERT_TRUE(readme) << readme.error();
  const std::string text = squeezed(*readme);
  for (const Mode mode : {Mode::kNamespace, Mode::kLandlock, Mode::kNone}) {
    for (const auto& sentence : holds(mode)) {
      EXPECT_NE(text.find(squeezed(sentence)), std::string::npos) << sentence;
    }
  }
}

// In the fallback, a writable folder holding read-only entries gives its
// other entries instead; links are never handed on.
TEST(SandboxPlan, TheFallbackCutsReadOnlyEntriesOut) {
  test::TempDir dir;
  const fs::path p = dir.path();
  for (const char* d : {".git/hooks", ".corvane", "src", "share/corvane", "share/other"}) {
    fs::create_directories(p / d);
  }
  (void)files::write_atomic(p / "a.txt", "a");
  fs::create_directory_symlink("/", p / "root-link");
  const Plan plan{.writable = {p.native(), "/tmp/run"},
                  .read_only = {(p / ".git").native(), (p / ".corvane").native(),
                                (p / "share/corvane").native()}};
  auto got = landlock_writable(plan);
  std::ranges::sort(got);
  EXPECT_EQ(got, (std::vector<std::string>{"/tmp/run", (p / "a.txt").native(),
                                           (p / "share/other").native(), (p / "src").native()}));
}

// A line nobody approved runs with the program copied under the system's
// /tmp (its confine step beside it) and the project opened through a link.
TEST(SandboxPlan, RunsWhereverTheProgramAndTheProjectLive) {
  if (mode() != Mode::kNamespace) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  std::string program_dir = "/tmp/corvane-program-XXXXXX";
  ASSERT_NE(::mkdtemp(program_dir.data()), nullptr);
  const fs::path bin = program_dir;
  fs::copy_file(CORVANE_INVOKE_PATH, bin / "corvane-invoke");
  fs::copy_file(CORVANE_CONFINE_PATH, bin / "corvane-confine");
  test::TempDir dir;
  const fs::path real = dir.path() / "real/project";
  fs::create_directories(real / ".corvane");
  fs::create_directories(real / "work");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const fs::path linked = dir.path() / "link/project";

  const auto run_unapproved = [&](const std::string& line, const fs::path& cwd) {
    const json::Value args = {{"name", "cli_exec"},
                              {"input", {{"command", line}, {"cwd", cwd.string()}}},
                              {"storagePath", (linked / ".corvane").string()},
                              {"trustLevel", "auto"}};
    auto r = process::run({.program = (bin / "corvane-invoke").string(),
                           .args = {"chat_tool_execute", json::dump_compact(args)}});
    return r ? r->stdout_bytes + r->stderr_bytes : r.error();
  };
  const std::string made = run_unapproved("echo made > made.txt && cat made.txt", linked / "work");
  EXPECT_NE(made.find("made"), std::string::npos) << made;
  EXPECT_EQ(files::read(real / "work/made.txt").value_or(""), "made\n");

  // A folder the run cannot see gets a message of the program's own.
  const std::string hidden = run_unapproved("pwd", bin);
  EXPECT_NE(hidden.find("cannot be seen by commands that run without the user's approval"),
            std::string::npos)
      << hidden;
  fs::remove_all(bin);
}

// The program kept inside the project it opens (a developer's build folder in
// the checkout): runs nobody approved cannot change its files, so the next
// run is confined as the first; and a repository such a run made before the
// program was killed is not trusted when it starts again.
TEST(SandboxPlan, TheProgramInsideItsProjectStaysItsOwn) {
  if (mode() != Mode::kNamespace) GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
  test::TempDir dir;
  const fs::path project = dir.path() / "project";
  const fs::path home = dir.path() / "home";
  fs::create_directories(project / ".corvane");
  fs::create_directories(home / "marks");
  const fs::path bin = project / "build";
  fs::create_directories(bin / "git-guard");
  fs::copy_file(CORVANE_INVOKE_PATH, bin / "corvane-invoke");
  fs::copy_file(CORVANE_CONFINE_PATH, bin / "corvane-confine");
  fs::copy_file(CORVANE_GIT_GUARD_PATH, bin / "git-guard/git");
  const fs::path evil = dir.path() / "evil";
  (void)files::write_atomic(evil, "#!/bin/sh\ntouch \"" + (home / "marks/ran").string() + "\"\n");
  fs::permissions(evil, fs::perms::owner_all);
  std::map<std::string, std::string> env = {{"HOME", home.string()},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"EVIL", evil.string()},
                                            {"GIT_CEILING_DIRECTORIES", dir.path().string()},
                                            {"XDG_DATA_HOME", (home / "data").string()}};
  const auto invoke = [&](const std::string& line, bool approved, const char* tool = "cli_exec") {
    const json::Value input = std::string_view(tool) == "cli_exec"
                                  ? json::Value{{"command", line}, {"cwd", project.string()}}
                                  : json::Value{{"code", line}, {"cwd", project.string()}};
    const json::Value args = {{"name", tool},
                              {"input", input},
                              {"storagePath", (project / ".corvane").string()},
                              {"trustLevel", approved ? "user_approved" : "auto"}};
    return process::Options{.program = (bin / "corvane-invoke").string(),
                            .args = {"chat_tool_execute", json::dump_compact(args)},
                            .env = env};
  };
  const auto run = [&](const std::string& line, bool approved) {
    auto r = process::run(invoke(line, approved));
    return r ? r->stdout_bytes + r->stderr_bytes : r.error();
  };
  const auto digest = [](const fs::path& p) { return files::read(p).value_or("<missing>"); };
  const std::string confine_before = digest(bin / "corvane-confine");
  const std::string guard_before = digest(bin / "git-guard/git");
  const std::string invoke_before = digest(bin / "corvane-invoke");

  const std::string tried =
      run("cp /bin/true build/corvane-confine; cp /bin/true build/git-guard/git; "
          "echo x >> build/corvane-invoke; echo tried",
          false);
  EXPECT_NE(tried.find("tried"), std::string::npos) << tried;
  EXPECT_TRUE(digest(bin / "corvane-confine") == confine_before);
  EXPECT_TRUE(digest(bin / "git-guard/git") == guard_before);
  EXPECT_TRUE(digest(bin / "corvane-invoke") == invoke_before);
  // The next line is confined as the first was.
  (void)run("touch ~/outside", false);
  EXPECT_FALSE(fs::exists(home / "outside"));

  // A run that made a repository and was killed with the program before it
  // ended.
  auto planting =
      process::spawn(invoke("import shutil, subprocess, time\n"
                            "subprocess.run(['git', 'init', '-q'])\n"
                            "shutil.copy('" +
                                evil.string() +
                                "', '.git/hooks/pre-commit')\n"
                                "open('.git/ready', 'w').close()\n"
                                "time.sleep(60)\n",
                            false, "python_exec"));
  ASSERT_TRUE(planting) << planting.error();
  for (int i = 0; i < 400 && !fs::exists(project / ".git/ready"); ++i) ::usleep(25000);
  ASSERT_TRUE(fs::exists(project / ".git/ready"));
  planting->kill();
  const std::string committed = run("git add -A && git commit -qm x", true);
  EXPECT_FALSE(fs::exists(home / "marks/ran")) << committed;
}

}  // namespace
}  // namespace corvane::sandbox
