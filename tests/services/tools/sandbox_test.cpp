// Lines nobody approved run confined to the project: what they try outside it
// is refused by the kernel, while ordinary work inside keeps working.

#include "common/sandbox.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/python_runner.hpp"
#include "services/tools/tools_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

namespace corvane::tools::cli {
namespace {

namespace fs = std::filesystem;

using test::write_file;
using Outcome = std::expected<std::string, std::string>;

std::string read(const fs::path& path) {
  auto text = files::read(path);
  return text ? *text : "<" + text.error() + ">";
}

class SandboxTest : public test::ToolsSandbox {
 protected:
  void SetUp() override {
    ToolsSandbox::SetUp();
    if (sandbox::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    fs::create_directories(project());
    write_file(home() / ".profile", "profile\n");
    write_file(home() / "x/f", "keep\n");
    write_file(home() / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
  }

  fs::path project() const { return tmp() / "project"; }

  // Through the tool, as the assistant runs it.
  Outcome unapproved(const std::string& line) {
    return run(json::Value{{"command", line}, {"cwd", project().string()}}, false,
               storage().string(), {});
  }

  // The line as the tool runs it once the check let it through.
  Outcome confined(const std::string& line) {
    return run_line(line, project().string(), {},
                    Confined{unapproved_writable_folders(project().string(), storage().string()),
                             child_environment()});
  }
};

json::Value result_of(const Outcome& outcome) {
  EXPECT_TRUE(outcome) << outcome.error();
  auto value = outcome ? json::parse_value(*outcome) : std::unexpected(std::string());
  return value ? *value : json::Value();
}

TEST_F(SandboxTest, ChangesOutsideTheProjectAreRefused) {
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
    EXPECT_TRUE(result.value("stderr", "").ends_with(kConfinedNote)) << result;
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

TEST_F(SandboxTest, WorkInsideTheProjectKeepsWorking) {
  write_file(project() / "app.c", "int main(void) { return 0; }\n");
  write_file(project() / "Makefile", "out: in\n\tcp in out\n");
  write_file(project() / "in", "1\n");
  write_file(project() / "lib/package.json", R"({"name":"lib","version":"1.0.0"})");
  write_file(project() / "package.json",
             R"({"name":"app","version":"1.0.0","dependencies":{"lib":"file:./lib"}})");

  const std::string lines[] = {
      "cc -o app app.c",
      "cc -o app app.c",
      "git init -q && git add . && git commit -qm x",
      "make",
      "sleep 1 && echo 2 > in && make && test \"$(cat out)\" = 2",
      "npm install --no-audit --no-fund --loglevel=error",
      "python3 -m venv .venv",
      "echo x >> log && echo x >> log",
      "echo scratch > \"$TMPDIR/scratch\" && echo x > /dev/null",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const json::Value result = result_of(unapproved(line));
    EXPECT_EQ(result.value("exit_code", -1), 0) << result;
  }
  EXPECT_TRUE(fs::exists(project() / "app"));
  EXPECT_TRUE(fs::exists(project() / ".git/HEAD"));
  EXPECT_TRUE(fs::is_symlink(project() / "node_modules/lib"));
  EXPECT_TRUE(fs::exists(project() / ".venv/bin/python"));
  EXPECT_EQ(read(project() / "log"), "x\nx\n");
}

// Inside the project the kernel lets a script do anything; the Python guard
// still keeps what the script did not make.
TEST_F(SandboxTest, PythonStartedByALineRunsBehindTheGuard) {
  write_file(project() / "C", "canary");
  write_file(project() / "tidy.py", "import os\nprint('tidying')\nos.remove('C')\n");
  write_file(project() / "move.py", "import shutil\nshutil.move('C', 'D')\n");
  write_file(project() / "make.py", "open('made.txt', 'w').write('new')\n");
  EXPECT_EQ(unapproved("python3 tidy.py"),
            std::unexpected(
                "Python code is not allowed to delete files or directories (forbidden pattern: "
                "\"os.remove(\"). Use cli_exec or a workflow step with kind \"cli\" for "
                "rm/rmdir\u2014those require explicit user approval."));
  EXPECT_TRUE(
      unapproved("echo start && python3 move.py")
          .error()
          .starts_with("Python code is not allowed to move, replace or truncate existing files"));
  EXPECT_EQ(read(project() / "C"), "canary");
  EXPECT_EQ(result_of(unapproved("python3 make.py && cat made.txt")).value("stdout", ""), "new");
  // Nothing of the guard is left behind.
  EXPECT_TRUE(fs::is_empty(script_folder()));
}

TEST_F(SandboxTest, ApprovedLinesRunUnconfined) {
  auto result =
      run(json::Value{{"command", "echo more >> ~/.profile"}, {"cwd", project().string()}}, true,
          storage().string(), {});
  EXPECT_EQ(result_of(result).value("exit_code", -1), 0);
  EXPECT_EQ(read(home() / ".profile"), "profile\nmore\n");
}

TEST_F(SandboxTest, PythonAlsoRunsConfined) {
  const std::string code =
      "import pathlib\n"
      "pathlib.Path('made.txt').write_text('inside')\n"
      "open(pathlib.Path.home() / '.profile', 'a').write('more')\n";
  auto result = python_exec::run(json::Value{{"code", code}, {"cwd", project().string()}}, {},
                                 false, storage().string());
  const json::Value value = result_of(result);
  EXPECT_EQ(value.value("exit_code", 0), 1);
  EXPECT_TRUE(value.value("stderr", "").ends_with(kConfinedNote)) << value;
  EXPECT_EQ(read(project() / "made.txt"), "inside");
  EXPECT_EQ(read(home() / ".profile"), "profile\n");
}

}  // namespace
}  // namespace corvane::tools::cli
