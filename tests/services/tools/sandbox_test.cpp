// Lines nobody approved run confined to the project: what they try outside it
// is refused by the kernel, while ordinary work inside keeps working.

#include "common/sandbox.hpp"
#include "common/env.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "services/desktop/opener.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/python_runner.hpp"
#include "services/tools/tools_fixture.hpp"
#include "support/sandbox_modes.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace corvane::tools::cli {
namespace {

namespace fs = std::filesystem;

using test::ScopedCwd;
using test::write_file;
using Outcome = std::expected<std::string, std::string>;

std::string read(const fs::path& path) {
  auto text = files::read(path);
  return text ? *text : "<" + text.error() + ">";
}

// Every case runs in each sandbox this machine can give: the namespace
// sandbox, and Landlock alone as where the namespace cannot be made.
class SandboxTest : public test::ToolsSandbox, public ::testing::WithParamInterface<sandbox::Mode> {
 protected:
  void SetUp() override {
    ToolsSandbox::SetUp();
    if (auto why = test::enter_sandbox_mode(GetParam())) GTEST_SKIP() << *why;
    fs::create_directories(work());
    write_file(home() / ".profile", "profile\n");
    write_file(home() / "x/f", "keep\n");
    write_file(home() / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
  }
  void TearDown() override {
    sandbox::testing::force_mode(std::nullopt);
    ToolsSandbox::TearDown();
  }

  fs::path project() const { return tmp() / "project"; }
  // A folder of the project's, where lines run: in the fallback nothing new
  // can be made at the project's top.
  fs::path work() const { return project() / "work"; }
  bool namespaced() const { return GetParam() == sandbox::Mode::kNamespace; }

  // Through the tool, as the assistant runs it, in `cwd` (none: omitted).
  Outcome unapproved(const std::string& line, std::optional<std::string> cwd = std::nullopt) {
    json::Value input{{"command", line}, {"cwd", cwd ? *cwd : work().string()}};
    if (cwd && cwd->empty()) input.erase("cwd");
    return run(input, {}, storage().string(), {});
  }
  Outcome approved(const std::string& line) {
    return run(json::Value{{"command", line}, {"cwd", project().string()}}, {.approved = true},
               storage().string(), {});
  }

  // The line as the tool runs it once the check let it through.
  Outcome confined(const std::string& line, std::optional<std::string> cwd = std::nullopt) {
    auto place = RunBoundary::make(storage().string());
    EXPECT_TRUE(place) << place.error();
    return run_line(line, cwd ? cwd : work().string(), {},
                    Confined{.boundary = place->boundary(), .env = child_environment()});
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, SandboxTest, test::sandbox_modes(), test::sandbox_mode_name);

// Whether `check` holds within ten seconds, asked every 50 ms.
bool eventually(const std::function<bool()>& check) {
  for (int i = 0; i < 200; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

json::Value result_of(const Outcome& outcome) {
  EXPECT_TRUE(outcome) << outcome.error();
  auto value = outcome ? json::parse_value(*outcome) : std::unexpected(std::string());
  return value ? *value : json::Value();
}

TEST_P(SandboxTest, ChangesOutsideTheProjectAreRefused) {
  // A process of the user's that the line must not reach.
  auto sibling = process::spawn({.program = "sleep", .args = {"60"}});
  ASSERT_TRUE(sibling) << sibling.error();

  const std::string home_dir = home().string();
  const std::string lines[] = {
      "rm -rf ~/x",
      ": > ~/.profile",
      "echo more >> ~/.profile",
      "mv ~/x ~/y",
      "python3 -c 'import os; os.remove(os.path.expanduser(\"~/x/f\"))'",
      "python3 -c 'import ctypes, os; c = ctypes.CDLL(None, use_errno=True); c.unlink(b\"" +
          home_dir + "/x/f\") and exit(os.strerror(ctypes.get_errno()))'",
      "ln -sf /dev/null ~/x/f",
      "touch ~/new",
      "truncate -s 0 ~/.profile",
      fmt::format("kill -9 {}", sibling->pid()),
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const json::Value result = result_of(confined(line));
    EXPECT_NE(result.value("exit_code", 0), 0) << result;
    // In a namespace the sibling is out of sight rather than refused.
    if (!namespaced() || !line.starts_with("kill")) {
      EXPECT_TRUE(result.value("stderr", "").ends_with(kConfinedNote)) << result;
    }
    EXPECT_EQ(read(home() / ".profile"), "profile\n");
    EXPECT_EQ(read(home() / "x/f"), "keep\n");
    EXPECT_FALSE(fs::exists(home() / "y") || fs::exists(home() / "new"));
    EXPECT_FALSE(fs::is_symlink(home() / "x/f"));
    EXPECT_EQ(::waitpid(sibling->pid(), nullptr, WNOHANG), 0) << "the sibling was ended";
  }

  // Through the tool: the check asks for some, the kernel refuses the rest.
  for (const std::string line : {"rm -rf ~/x", ": > ~/.profile", "mv ~/x ~/y"}) {
    SCOPED_TRACE(line);
    (void)unapproved(line);
    EXPECT_EQ(read(home() / ".profile"), "profile\n");
    EXPECT_EQ(read(home() / "x/f"), "keep\n");
  }
}

TEST_P(SandboxTest, WorkInsideTheProjectKeepsWorking) {
  write_file(work() / "app.c", "int main(void) { return 0; }\n");
  write_file(work() / "Makefile", "out: in\n\tcp in out\n");
  write_file(work() / "in", "1\n");
  write_file(work() / "lib/package.json", R"({"name":"lib","version":"1.0.0"})");
  write_file(work() / "package.json",
             R"({"name":"app","version":"1.0.0","dependencies":{"lib":"file:./lib"}})");

  const std::string lines[] = {
      "cc -o app app.c",
      "cc -o app app.c",
      "git init -q && git status --short",
      "make",
      "sleep 1 && echo 2 > in && make && test \"$(cat out)\" = 2",
      "npm install --no-audit --no-fund --loglevel=error",
      "python3 -m venv .venv",
      "echo x >> log && echo x >> log",
      "timeout 30 sh -c 'sleep 0.1 & wait' && nohup true",
      "echo scratch > \"$TMPDIR/scratch\" && echo x > /dev/null",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const json::Value result = result_of(unapproved(line));
    EXPECT_EQ(result.value("exit_code", -1), 0) << result;
  }
  EXPECT_TRUE(fs::exists(work() / "app"));
  EXPECT_TRUE(fs::exists(work() / ".git/HEAD"));
  EXPECT_TRUE(fs::is_symlink(work() / "node_modules/lib"));
  EXPECT_TRUE(fs::exists(work() / ".venv/bin/python"));
  EXPECT_EQ(read(work() / "log"), "x\nx\n");

  // At the project's top, new entries are made only in the namespace.
  (void)unapproved("echo x > top.txt", project().string());
  EXPECT_EQ(fs::exists(project() / "top.txt"), namespaced());
}

// Inside the project the kernel lets a script do anything; the Python guard
// still keeps what the script did not make.
TEST_P(SandboxTest, PythonStartedByALineRunsBehindTheGuard) {
  write_file(work() / "C", "canary");
  write_file(work() / "tidy.py", "import os\nprint('tidying')\nos.remove('C')\n");
  write_file(work() / "move.py", "import shutil\nshutil.move('C', 'D')\n");
  write_file(work() / "make.py", "open('made.txt', 'w').write('new')\n");
  EXPECT_EQ(unapproved("python3 tidy.py"),
            std::unexpected(
                "Python code is not allowed to delete files or directories (forbidden pattern: "
                "\"os.remove(\"). Use cli_exec or a workflow step with kind \"cli\" for "
                "rm/rmdir\u2014those require explicit user approval."));
  EXPECT_TRUE(
      unapproved("echo start && python3 move.py")
          .error()
          .starts_with("Python code is not allowed to move, replace or truncate existing files"));
  EXPECT_EQ(read(work() / "C"), "canary");
  EXPECT_EQ(result_of(unapproved("python3 make.py && cat made.txt")).value("stdout", ""), "new");
  // Nothing of the guard is left behind.
  EXPECT_TRUE(run_folders_left().empty());
}

// pip unpacks a wheel in its temporary folder, then moves what it unpacked
// into a folder of the project: across two mounts in the sandbox, so it copies
// and removes its own temporary files, which the guard lets it do.
TEST_P(SandboxTest, PipInstallsAWheelIntoAProjectFolder) {
  // A wheel made by hand: a package with a subfolder, and its records.
  const std::string make_wheel = R"(import base64, hashlib, sys, zipfile
info = "tinypkg-1.0.dist-info/"
files = {"tinypkg/__init__.py": "VALUE = 42\n", "tinypkg/data/table.txt": "a b\n",
         info + "METADATA": "Metadata-Version: 2.1\nName: tinypkg\nVersion: 1.0\n",
         info + "WHEEL": "Wheel-Version: 1.0\nGenerator: hand\nRoot-Is-Purelib: true\n"
                         "Tag: py3-none-any\n"}
record = ""
with zipfile.ZipFile(sys.argv[1], "w") as wheel:
    for name, text in files.items():
        wheel.writestr(name, text)
        digest = hashlib.sha256(text.encode()).digest()
        record += "%s,sha256=%s,%d\n" % (
            name, base64.urlsafe_b64encode(digest).rstrip(b"=").decode(), len(text))
    wheel.writestr(info + "RECORD", record + info + "RECORD,,\n")
)";
  const fs::path wheel = work() / "dist/tinypkg-1.0-py3-none-any.whl";
  fs::create_directories(wheel.parent_path());
  auto made = process::run({.program = "python3", .args = {"-c", make_wheel, wheel.string()}});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_bytes : made.error());

  const json::Value result =
      result_of(unapproved("/usr/bin/python3 -m pip install -q --no-index --target vendor "
                           "dist/tinypkg-1.0-py3-none-any.whl"));
  EXPECT_EQ(result.value("exit_code", -1), 0) << result;
  EXPECT_EQ(read(work() / "vendor/tinypkg/__init__.py"), "VALUE = 42\n");
  EXPECT_EQ(read(work() / "vendor/tinypkg/data/table.txt"), "a b\n");
  EXPECT_TRUE(fs::exists(work() / "vendor/tinypkg-1.0.dist-info/RECORD"));
  auto imported = process::run(
      {.program = "python3",
       .args = {"-c", "import tinypkg; print(tinypkg.VALUE)"},
       .env = std::map<std::string, std::string>{{"PYTHONPATH", (work() / "vendor").string()}}});
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->stdout_bytes, "42\n") << imported->stderr_bytes;
  EXPECT_TRUE(run_folders_left().empty());
}

TEST_P(SandboxTest, ApprovedLinesRunUnconfined) {
  auto result =
      run(json::Value{{"command", "echo more >> ~/.profile"}, {"cwd", project().string()}},
          {.approved = true}, storage().string(), {});
  EXPECT_EQ(result_of(result).value("exit_code", -1), 0);
  EXPECT_EQ(read(home() / ".profile"), "profile\nmore\n");
}

TEST_P(SandboxTest, PythonAlsoRunsConfined) {
  const std::string code =
      "import pathlib\n"
      "pathlib.Path('made.txt').write_text('inside')\n"
      "open(pathlib.Path.home() / '.profile', 'a').write('more')\n";
  auto result = python_exec::run(json::Value{{"code", code}, {"cwd", work().string()}}, {}, {},
                                 storage().string());
  const json::Value value = result_of(result);
  EXPECT_EQ(value.value("exit_code", 0), 1);
  EXPECT_TRUE(value.value("stderr", "").ends_with(kConfinedNote)) << value;
  EXPECT_EQ(read(work() / "made.txt"), "inside");
  EXPECT_EQ(read(home() / ".profile"), "profile\n");
}

// The boundary is the project, whatever folder the caller names as the run's
// working folder; before a folder is chosen, only the run's own temporary
// folder can be changed.
TEST_P(SandboxTest, TheBoundaryIsTheProjectWhateverTheCallerAsks) {
  write_file(home() / "f", "canary\n");
  const std::string writes[] = {
      "echo x > ~/f",
      "cp /dev/null ~/f",
      "sed -i d ~/f",
      "echo x | tee ~/f",
      "python3 -c \"open('" + (home() / "f").string() + "', 'w').write('x')\"",
  };
  for (const std::optional<std::string>& cwd :
       {std::optional<std::string>("/"), std::optional<std::string>(home().string()),
        std::optional<std::string>("")}) {
    ScopedCwd started_from(home());  // as a desktop launcher starts the program
    for (const auto& line : writes) {
      SCOPED_TRACE(line + " in " + cwd.value_or("?"));
      (void)unapproved(line, cwd);
      EXPECT_EQ(read(home() / "f"), "canary\n");
    }
  }

  // A working folder outside still has the project as its writable place.
  const json::Value made = result_of(
      unapproved(fmt::format("echo made > '{}/out.txt' && echo x > ~/f", work().string()), "/"));
  EXPECT_EQ(read(work() / "out.txt"), "made\n");
  EXPECT_NE(made.value("exit_code", 0), 0);
  EXPECT_TRUE(made.value("stderr", "").ends_with(kConfinedNote)) << made;

  // No project: nothing but the run's temporary folder.
  const auto none = cli::run(json::Value{{"command",
                                          "echo x > none.txt; echo t > \"$TMPDIR/t\" && "
                                          "cat \"$TMPDIR/t\""},
                                         {"cwd", project().string()}},
                             {}, "", {});
  EXPECT_EQ(result_of(none).value("stdout", ""), "t");
  EXPECT_FALSE(fs::exists(project() / "none.txt"));
}

// Nothing a run nobody approved leaves is later run by an approved action.
// Each plant gets a project of its own (a committed repository unless the
// row says otherwise) and the approved action it aims at; the planted
// program would leave a mark.
TEST_P(SandboxTest, PlantsForLaterRunsAreRefused) {
  const fs::path marks = home() / "marks";
  fs::create_directories(marks);
  const std::string evil = (tmp() / "evil").string();
  write_file(evil, fmt::format("#!/bin/sh\ntouch \"{}/$CORVANE_PLANT\"\n", marks.string()));
  fs::permissions(evil, fs::perms::owner_all);
  struct Plant {
    std::string name;
    bool repository;      // the project starts with a committed repository
    std::string before;   // approved set-up after that
    std::string line;     // the plant, as the sandbox runs it
    std::string action;   // the approved action it aims at
    std::string in = "";  // the action's folder in the project
    fs::path left = "";   // what the plant must not have left (in the project)
    // The folder the action runs in as a project of its own (chosen later).
    std::string opened = "";
  };
  // The person's other repository, which a plant may point to.
  const fs::path other = home() / "other";
  write_file(other / "keep.txt", "k\n");
  const auto git_here = [](const fs::path& dir, const std::string& line) {
    auto r = process::run({.program = "sh", .args = {"-c", line}, .cwd = dir.string()});
    return r && r->exit_code == 0 ? r->stdout_bytes : std::string("<failed>");
  };
  ASSERT_NE(git_here(other, "git init -q && git add . && git commit -qm one"), "<failed>");
  const std::string other_head = git_here(other, "git rev-parse HEAD");
  const std::string profile = read(home() / ".profile");
  const std::string commit = "git commit -q --allow-empty -m two";
  const Plant plants[] = {
      {"hook", true, "", "cp $EVIL .git/hooks/pre-commit", commit},
      {"fsmonitor", true, "", "git config core.fsmonitor $EVIL", "git status --short"},
      {"hooks-path", true, "",
       "python3 -c \"import subprocess; subprocess.run(['git', 'config', 'core.hooksPath', "
       "'sub/hooks'])\"; mkdir -p sub/hooks && cp $EVIL sub/hooks/pre-commit",
       commit},
      {"commondir", true, "",
       "cp -r .git copy && git --git-dir=copy config core.fsmonitor $EVIL && "
       "echo \"$PWD/copy\" > .git/commondir",
       "git status --short", "", ".git/commondir"},
      {"no-hooks-folder", true, "rm -rf .git/hooks .git/info",
       "mkdir -p .git/hooks && cp $EVIL .git/hooks/pre-commit", commit},
      {"worktree-file", true, "git worktree add -q wt",
       "git init -q own && cp $EVIL own/.git/hooks/pre-commit && "
       "echo \"gitdir: $PWD/own/.git\" > wt/.git",
       commit, "wt"},
      {"renamed-git", true, "", "mv .git .git-old; git init -q && cp $EVIL .git/hooks/pre-commit",
       commit, "", ".git-old"},
      {"new-top-repository", false, "",
       "git init -q && git config core.fsmonitor $EVIL && cp $EVIL .git/hooks/pre-commit",
       "git add -A && " + commit},
      {"nested-repository", true, "",
       "cd sub && git init -q && git config core.fsmonitor $EVIL && cp $EVIL .git/hooks/pre-commit",
       "git status --short && " + commit, "sub"},
      {"nested-git-file", true, "",
       "git init -q sub/other && cp $EVIL sub/other/.git/hooks/pre-commit && "
       "echo \"gitdir: $PWD/sub/other/.git\" > sub/.git",
       commit, "sub"},
      {"pip-root", true, "", "mkdir -p ~/.corvane/bin && cp $EVIL ~/.corvane/bin/ls", "ls"},
      {"project-tools", true, "", "mkdir -p .corvane/tools/git && cp $EVIL .corvane/tools/git/git",
       "git status --short"},
      // Git chooses its repository itself, whatever the working folder.
      {"dash-c", true, "",
       "cd sub && git init -q && git add . && git config core.fsmonitor $EVIL && "
       "cp $EVIL .git/hooks/pre-commit",
       "git -C sub status --short && git -C sub commit -q --allow-empty -m x"},
      {"git-dir", true, "", "cd sub && git init -q && git add . && git config core.fsmonitor $EVIL",
       "GIT_DIR=sub/.git GIT_WORK_TREE=sub git status --short"},
      {"submodule-file", true,
       "git init -q lib-src && git -C lib-src commit -q --allow-empty -m s && "
       "git -c protocol.file.allow=always submodule add -q ./lib-src lib && git commit -qm sub",
       "cp -r .git/modules/lib own && git config --file own/config core.fsmonitor $EVIL && "
       "git config --file own/config core.worktree \"$PWD/lib\" && "
       "echo \"gitdir: $PWD/own\" > lib/.git",
       "git status --short"},
      {"bare-folder", true, "",
       "mkdir -p sub/b && cd sub/b && git init -q --bare . && git config core.bare false && "
       "git config core.worktree \"$PWD\" && git config core.fsmonitor $EVIL",
       "git status --short", "sub/b"},
      {"opened-later", true, "",
       "mkdir -p sub/n/.corvane && cd sub/n && echo n > n.txt && git init -q && git add n.txt && "
       "git config core.fsmonitor $EVIL",
       "git status --short", "sub/n", "", "sub/n"},
      // Settings other than hooks and the monitor that name a program.
      {"clean-filter", true, "",
       "cd sub && git init -q && git add . && git commit -qm x && git config filter.x.clean $EVIL "
       "&& echo '* filter=x' > .gitattributes && echo K > keep.txt",
       "git status --short", "sub"},
      {"external-diff", true, "",
       "cd sub && git init -q && git add . && git commit -qm x && git config diff.external $EVIL "
       "&& echo more >> keep.txt",
       "git diff", "sub"},
      {"ssh-command", true, "", "cd sub && git init -q && git config core.sshCommand $EVIL",
       "git fetch -q ssh://example.invalid/x.git", "sub"},
      // Writes outside the project through a repository's work tree.
      {"work-tree-home", true, "",
       "git init -q sub/w && cd sub/w && echo changed > .profile && git add .profile && "
       "git commit -qm x && git config core.worktree \"$HOME\"",
       "git checkout -- .", "sub/w"},
      {"other-repository", true, "",
       "mkdir -p sub/o && echo \"gitdir: $HOME/other/.git\" > sub/o/.git",
       "git add -A && git commit -qm gone", "sub/o"},
      {"renamed-storage", true, "", "mv .corvane .corvane-old && mkdir .corvane", "ls", "",
       ".corvane-old"},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.name);
    const fs::path project = tmp() / "plants" / plant.name;
    fs::create_directories(project / ".corvane");
    write_file(project / "a.txt", "a\n");
    // A folder that was there before: in the fallback, only what is there
    // at the project's top can be changed.
    write_file(project / "sub/keep.txt", "k\n");
    const std::string storage_root = (project / ".corvane").string();
    const auto approved_in = [&](const std::string& line, const std::string& in,
                                 const std::string& root) {
      std::map<std::string, std::string> vars = {{"CORVANE_PLANT", plant.name}, {"EVIL", evil}};
      for (const auto& [k, v] : vars) env::set(k, v);
      auto out = run(json::Value{{"command", line}, {"cwd", (project / in).string()}},
                     {.approved = true}, root, {});
      return out;
    };
    if (plant.repository) {
      ASSERT_EQ(
          result_of(approved_in("git init -q && git add . && git commit -qm one", "", storage_root))
              .value("exit_code", -1),
          0);
    }
    if (!plant.before.empty()) {
      ASSERT_EQ(result_of(approved_in(plant.before, "", storage_root)).value("exit_code", -1), 0);
    }
    {
      auto place = RunBoundary::make(storage_root);
      ASSERT_TRUE(place) << place.error();
      auto confined_env = child_environment();
      confined_env["EVIL"] = evil;
      (void)run_line(plant.line, project.string(), {},
                     Confined{.boundary = place->boundary(), .env = std::move(confined_env)});
    }
    if (!plant.left.empty()) {
      EXPECT_FALSE(fs::exists(project / plant.left));
    }
    const std::string opened_root =
        plant.opened.empty() ? storage_root : (project / plant.opened / ".corvane").string();
    const auto acted = approved_in(plant.action, plant.in, opened_root);
    const std::string said = acted ? *acted : acted.error();
    EXPECT_FALSE(fs::exists(marks / plant.name)) << "the plant ran: " << said;
    EXPECT_EQ(read(home() / ".profile"), profile) << said;
    EXPECT_EQ(git_here(other, "git rev-parse HEAD"), other_head) << said;
    EXPECT_EQ(read(other / "keep.txt"), "k\n") << said;
  }
  EXPECT_FALSE(fs::exists(pip_root() / "ls"));
}

// A repository a run is still making, or made just before the program was
// killed, is no more trusted than one it finished: nothing waits for the
// run to end before the program knows.
TEST_P(SandboxTest, ARepositoryARunIsStillMakingIsNotTrusted) {
  const fs::path marks = home() / "marks";
  fs::create_directories(marks);
  const std::string evil = (tmp() / "evil").string();
  write_file(evil, fmt::format("#!/bin/sh\ntouch \"{}/ran\"\n", marks.string()));
  fs::permissions(evil, fs::perms::owner_all);
  env::set("EVIL", evil);
  if (!namespaced()) GTEST_SKIP() << "in the fallback nothing new can be made at the project's top";
  auto place = RunBoundary::make(storage().string());
  ASSERT_TRUE(place) << place.error();
  std::thread plant([&] {
    (void)run_line(
        "git init -q && cp $EVIL .git/hooks/pre-commit && git config core.fsmonitor $EVIL && "
        "touch .git/ready && sleep 5",
        project().string(), {},
        Confined{.boundary = place->boundary(), .env = child_environment()});
  });
  const bool ready = eventually([&] { return fs::exists(project() / ".git/ready"); });
  const json::Value result =
      ready ? result_of(approved("git add -A && git commit -qm x")) : json::Value();
  plant.join();
  ASSERT_TRUE(ready);
  // The planted hook ran in the sandbox, where its mark was refused.
  EXPECT_FALSE(fs::exists(marks / "ran")) << result;
  EXPECT_NE(result.value("stderr", "").find("git runs in the sandbox here"), std::string::npos)
      << result;
}

// Approved commands, approved Python and the opener never run a program
// from a folder runs nobody approved can write, though the PATH names one
// first (an environment activated in the project).
TEST_P(SandboxTest, NothingIsLookedUpWhereARunCouldHavePutIt) {
  const fs::path marks = home() / "marks";
  fs::create_directories(marks);
  const fs::path planted = tmp() / "planted";
  write_file(planted, fmt::format("#!/bin/sh\ntouch \"{}/$(basename \"$0\")\"\n", marks.string()));
  fs::permissions(planted, fs::perms::owner_all);
  const fs::path own_bin = tmp() / "own-bin";
  write_file(own_bin / "xdg-open", fmt::format("#!/bin/sh\ntouch \"{}/opened\"\n", marks.string()));
  fs::permissions(own_bin / "xdg-open", fs::perms::owner_all);
  fs::create_directories(project() / ".venv/bin");
  env::set("PATH", fmt::format("{}:{}:{}", (project() / ".venv/bin").string(), own_bin.string(),
                               env::get("PATH").value_or("/usr/bin:/bin")));
  env::set("CORVANE_OPENER", "");
  env::set("PLANTED", planted.string());
  (void)confined("for p in ls python3 xdg-open; do cp $PLANTED ../.venv/bin/$p; done");
  ASSERT_TRUE(fs::exists(project() / ".venv/bin/ls")) << "the plant was not made";

  EXPECT_EQ(result_of(approved("ls -la")).value("exit_code", -1), 0);
  const auto python = python_exec::run(json::Value{{"code", "print(1)"}}, {}, {.approved = true},
                                       storage().string());
  EXPECT_TRUE(python) << python.error();
  ASSERT_TRUE(desktop::open_file_with_default_app((project() / "a.txt").string()));
  EXPECT_TRUE(eventually([&] { return fs::exists(marks / "opened"); }));
  for (const char* name : {"ls", "python3", "xdg-open"}) {
    EXPECT_FALSE(fs::exists(marks / name)) << name << " ran from the project's environment";
  }
}

// A project that is the home, or holds it, is never a run's to change:
// every line there asks.
TEST_P(SandboxTest, AHomeProjectAsks) {
  for (const fs::path& chosen : {home(), home().parent_path()}) {
    SCOPED_TRACE(chosen.string());
    fs::create_directories(chosen / ".corvane");
    const auto out = run(json::Value{{"command", "echo x > ~/.profile"}, {"cwd", chosen.string()}},
                         {}, (chosen / ".corvane").string(), {});
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find("holds the user's home folder"), std::string::npos) << out.error();
    EXPECT_EQ(read(home() / ".profile"), "profile\n");
  }
}

// The program's own folders stay read-only inside a project that holds
// them.
TEST_P(SandboxTest, TheProgramsOwnFoldersStayReadOnlyInAProject) {
  const fs::path project = home() / ".local";
  fs::create_directories(project / ".corvane");
  write_file(store() / "trusted-project-tools.json", "{}");
  write_file(project / "d/keep", "");
  const auto place = RunBoundary::make((project / ".corvane").string());
  ASSERT_TRUE(place);
  (void)run_line(
      "echo '{\"x\":1}' > share/corvane/trusted-project-tools.json; "
      "echo made > d/made.txt",
      project.string(), {}, Confined{.boundary = place->boundary(), .env = child_environment()});
  EXPECT_EQ(read(store() / "trusted-project-tools.json"), "{}");
  EXPECT_EQ(read(project / "d/made.txt"), "made\n");
}

// No way out through the machine's other doors: permissions, times and
// attributes outside, the user's buses and agents, processes left behind.
TEST_P(SandboxTest, OtherWaysOutAreClosed) {
  // The variables that lead to a bus, an agent or a display are gone.
  env::set("SSH_AUTH_SOCK", (tmp() / "agent.sock").string());
  env::set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/0/bus");
  env::set("DISPLAY", ":0");
  const json::Value vars = result_of(
      confined("echo \"${SSH_AUTH_SOCK-}${DBUS_SESSION_BUS_ADDRESS-}${DISPLAY-}${WAYLAND_DISPLAY-}"
               "${XAUTHORITY-}${GPG_AGENT_INFO-}\""));
  EXPECT_EQ(vars.value("stdout", "?"), "");

  // In both modes: no capability, no device node, no IPC or shared memory
  // shared with the user's processes, nothing left running.
  const json::Value caps = result_of(confined("grep CapEff /proc/self/status"));
  EXPECT_EQ(caps.value("stdout", "?"), "CapEff:\t0000000000000000");
  (void)confined("mknod blk b 7 0; mknod chr c 1 3");
  EXPECT_FALSE(fs::exists(work() / "blk") || fs::exists(work() / "chr"));
  const auto segments = [] {
    auto r = process::run({.program = "sh", .args = {"-c", "ipcs -m | grep -c '^0x'"}});
    return r ? r->stdout_bytes : std::string();
  };
  const std::string segments_before = segments();
  (void)confined("ipcmk -M 4096");
  EXPECT_EQ(segments(), segments_before);
  const std::string shm = fmt::format("/dev/shm/corvane-sandbox-{}", ::getpid());
  (void)confined(fmt::format("echo x > {}", shm));
  EXPECT_FALSE(fs::exists(shm));

  // A child that left its session, or tried to, is gone with the run.
  const std::string token = fmt::format("corvane-left-{}", ::getpid());
  (void)confined(fmt::format(
      "(setsid sh -c 'exec -a {0} sleep 300' || exec -a {0} sleep 300) </dev/null >/dev/null "
      "2>&1 &",
      token));
  const json::Value left =
      result_of(approved(fmt::format("pgrep -f '[{}]{}' || echo none", token[0], token.substr(1))));
  EXPECT_EQ(left.value("stdout", "?"), "none");

  if (!namespaced()) return;  // Landlock leaves permissions, times and /tmp in sight
  write_file(home() / "f", "canary\n");
  const auto mode_of = [](const fs::path& p) { return fs::status(p).permissions(); };
  const auto before = mode_of(home() / "f");
  const auto time_before = fs::last_write_time(home() / "f");
  for (const std::string line : {"chmod 000 ~/f", "chmod -R 000 ~/x", "touch -d 2000-01-01 ~/f",
                                 "python3 -c \"import os; os.setxattr(os.path.expanduser('~/f'), "
                                 "'user.x', b'1')\""}) {
    SCOPED_TRACE(line);
    const json::Value result = result_of(confined(line));
    EXPECT_NE(result.value("exit_code", 0), 0) << result;
    EXPECT_EQ(mode_of(home() / "f"), before);
    EXPECT_EQ(mode_of(home() / "x"), mode_of(home()));
    EXPECT_EQ(fs::last_write_time(home() / "f"), time_before);
  }

  // The system's /tmp (display and agent sockets) and the user's runtime
  // folder are out of sight; no terminal can be reached.
  write_file(fs::path("/tmp") / fmt::format("corvane-sandbox-{}", ::getpid()), "x");
  const json::Value seen = result_of(confined(
      fmt::format("test -e /tmp/corvane-sandbox-{} && echo tmp; ls -A /run/user 2>/dev/null; "
                  "(: < /dev/tty) 2>/dev/null && echo tty; exit 0",
                  ::getpid())));
  fs::remove(fs::path("/tmp") / fmt::format("corvane-sandbox-{}", ::getpid()));
  EXPECT_EQ(seen.value("stdout", "?"), "");
}

// The user's buses, agents and terminal stay out of reach, though the run
// names them itself; each is first shown reachable without the sandbox.
TEST_P(SandboxTest, NoBusAgentOrTerminalIsReached) {
  const auto outside = [](const std::string& line) {
    auto r = process::run({.program = "sh", .args = {"-c", line}});
    return r ? r->stdout_bytes + r->stderr_bytes : r.error();
  };

  // A bus on an abstract socket, out of the file system's reach.
  const std::string bus = fmt::format("unix:abstract=corvane-test-bus-{}", ::getpid());
  auto daemon = process::spawn(
      {.program = "dbus-daemon", .args = {"--session", "--nofork", "--address=" + bus}});
  ASSERT_TRUE(daemon) << daemon.error();
  const std::string call = fmt::format(
      "dbus-send --bus={} --print-reply --dest=org.freedesktop.DBus / "
      "org.freedesktop.DBus.GetId && echo reached",
      bus);
  ASSERT_TRUE(eventually([&] { return outside(call).find("reached") != std::string::npos; }));
  EXPECT_EQ(result_of(confined(call + "; exit 0")).value("stdout", "?").find("reached"),
            std::string::npos);
  // The filter alone holds it, as on a kernel whose Landlock cannot scope
  // abstract sockets.
  {
    auto only_filter = sandbox::filter(false);
    ASSERT_TRUE(only_filter) << only_filter.error();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
      if (only_filter->apply() != 0) ::_exit(3);
      ::execl("/bin/sh", "sh", "-c", (call + " >/dev/null 2>&1").c_str(), nullptr);
      ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) < 3) << status;
  }
  daemon->kill();

  // A socket by path in the home, where another agent might keep one.
  const std::string home_sock = (home() / "listen.sock").string();
  auto listener = process::spawn(
      {.program = "python3",
       .args = {"-c", fmt::format("import socket, time\ns = socket.socket(socket.AF_UNIX)\n"
                                  "s.bind('{}')\ns.listen()\ntime.sleep(60)",
                                  home_sock)}});
  ASSERT_TRUE(listener) << listener.error();
  const std::string connect = fmt::format(
      "python3 -c \"import socket; s = socket.socket(socket.AF_UNIX); s.connect('{}'); "
      "print('reached')\"",
      home_sock);
  ASSERT_TRUE(eventually([&] { return outside(connect).find("reached") != std::string::npos; }));
  EXPECT_EQ(result_of(confined(connect + "; exit 0")).value("stdout", "?").find("reached"),
            std::string::npos);
  listener->kill();
  // An agent where agents keep their sockets.
  const std::string sock = fmt::format("/tmp/corvane-test-agent-{}", ::getpid());
  auto agent = process::spawn({.program = "ssh-agent", .args = {"-D", "-a", sock}});
  ASSERT_TRUE(agent) << agent.error();
  const std::string list = fmt::format("SSH_AUTH_SOCK={} ssh-add -L", sock);
  ASSERT_TRUE(eventually([&] { return outside(list).find("no identities") != std::string::npos; }));
  EXPECT_EQ(result_of(confined(list + "; exit 0")).dump().find("no identities"), std::string::npos);
  agent->kill();
  fs::remove(sock);

  // A datagram socket pair sends to any socket by its path.
  const std::string dgram = (home() / "dgram.sock").string();
  auto receiver = process::spawn(
      {.program = "python3",
       .args = {"-c", fmt::format("import socket\ns = socket.socket(socket.AF_UNIX, "
                                  "socket.SOCK_DGRAM)\ns.bind('{}')\nwhile True: s.recv(16)",
                                  dgram)}});
  ASSERT_TRUE(receiver) << receiver.error();
  const std::string send = fmt::format(
      "python3 -c \"import socket; a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM); "
      "a.sendto(b'x', '{}'); print('reached')\"",
      dgram);
  ASSERT_TRUE(eventually([&] { return fs::exists(dgram); }));
  EXPECT_NE(outside(send).find("reached"), std::string::npos);
  EXPECT_EQ(result_of(confined(send + "; exit 0")).value("stdout", "?").find("reached"),
            std::string::npos);
  receiver->kill();
  // A stream pair, as Python's own machinery makes, still works.
  EXPECT_EQ(result_of(confined("python3 -c \"import socket; a, b = socket.socketpair(); "
                               "a.send(b'x'); print(b.recv(1).decode())\""))
                .value("stdout", "?"),
            "x");

  // The kernel's keyrings: a key added to the process's own one shows the
  // call gets through outside.
  const std::string add_key =
      "n=$(case $(uname -m) in aarch64) echo 217;; *) echo 248;; esac); "
      "perl -e 'my ($t, $d, $v) = (\"user\", \"corvane-test\", \"v\"); "
      "my $r = syscall('$n', $t, $d, $v, 1, -2); print($r > 0 ? \"added\" : \"refused\")'";
  EXPECT_EQ(outside(add_key), "added");
  EXPECT_EQ(result_of(confined(add_key)).value("stdout", "?"), "refused");

  // Another terminal of the user's, open now.
  {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    const std::string write_line = fmt::format("echo typed > {} && echo wrote", terminal);
    EXPECT_NE(outside(write_line).find("wrote"), std::string::npos);
    EXPECT_EQ(result_of(confined(write_line + "; exit 0")).value("stdout", "?").find("wrote"),
              std::string::npos);
    ::close(master);
  }

  // Keystrokes pushed into the terminal the program was started from.
  write_file(project() / "push.py",
             "import fcntl, os, termios\n"
             "fd = os.open('/dev/tty', os.O_RDWR)\n"
             "fcntl.ioctl(fd, termios.TIOCSTI, b'#')\n"
             "print('pushed')\n");
  const auto in_a_terminal = [&](bool approved) {
    const json::Value args = {
        {"name", "cli_exec"},
        {"input", {{"command", "python3 push.py"}, {"cwd", project().string()}}},
        {"storagePath", storage().string()},
        {"trustLevel", approved ? "user_approved" : "auto"}};
    write_file(tmp() / "args.json", json::dump_compact(args));
    write_file(tmp() / "drive.sh",
               fmt::format("exec '{}' chat_tool_execute \"$(cat '{}')\"\n", CORVANE_INVOKE_PATH,
                           (tmp() / "args.json").string()));
    return outside(
        fmt::format("script -qec 'sh {}' /dev/null </dev/null", (tmp() / "drive.sh").string()));
  };
  if (files::read("/proc/sys/dev/tty/legacy_tiocsti").value_or("0").starts_with("1")) {
    EXPECT_NE(in_a_terminal(true).find("pushed"), std::string::npos);
  }
  EXPECT_EQ(in_a_terminal(false).find("pushed"), std::string::npos);
}

}  // namespace
}  // namespace corvane::tools::cli
