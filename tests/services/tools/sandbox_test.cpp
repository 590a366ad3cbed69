// Lines nobody approved run confined to the project: what they try outside it
// is refused by the kernel, while ordinary work inside keeps working.

#include "common/sandbox.hpp"
#include "common/env.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/python_runner.hpp"
#include "services/tools/tools_fixture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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
    if (sandbox::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
    if (GetParam() == sandbox::Mode::kNamespace && sandbox::mode() != sandbox::Mode::kNamespace)
      GTEST_SKIP() << "bubblewrap cannot make a sandbox here";
    sandbox::testing::force_mode(GetParam());
    fs::create_directories(project());
    write_file(home() / ".profile", "profile\n");
    write_file(home() / "x/f", "keep\n");
    write_file(home() / ".gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
  }
  void TearDown() override {
    sandbox::testing::force_mode(std::nullopt);
    ToolsSandbox::TearDown();
  }

  fs::path project() const { return tmp() / "project"; }
  bool namespaced() const { return GetParam() == sandbox::Mode::kNamespace; }

  // Through the tool, as the assistant runs it, in `cwd` (none: omitted).
  Outcome unapproved(const std::string& line, std::optional<std::string> cwd = std::nullopt) {
    json::Value input{{"command", line}, {"cwd", cwd ? *cwd : project().string()}};
    if (cwd && cwd->empty()) input.erase("cwd");
    return run(input, false, storage().string(), {});
  }
  Outcome approved(const std::string& line) {
    return run(json::Value{{"command", line}, {"cwd", project().string()}}, true,
               storage().string(), {});
  }

  // The line as the tool runs it once the check let it through.
  Outcome confined(const std::string& line, std::optional<std::string> cwd = std::nullopt) {
    auto place = RunBoundary::make(storage().string());
    EXPECT_TRUE(place) << place.error();
    return run_line(line, cwd ? cwd : project().string(), {},
                    Confined{place->boundary(), child_environment()});
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, SandboxTest,
                         ::testing::Values(sandbox::Mode::kNamespace, sandbox::Mode::kLandlock),
                         [](const auto& info) {
                           return info.param == sandbox::Mode::kNamespace ? "Namespace"
                                                                          : "Landlock";
                         });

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
TEST_P(SandboxTest, PythonStartedByALineRunsBehindTheGuard) {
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
  const fs::path wheel = project() / "dist/tinypkg-1.0-py3-none-any.whl";
  fs::create_directories(wheel.parent_path());
  auto made = process::run({.program = "python3", .args = {"-c", make_wheel, wheel.string()}});
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_bytes : made.error());

  const json::Value result =
      result_of(unapproved("/usr/bin/python3 -m pip install -q --no-index --target vendor "
                           "dist/tinypkg-1.0-py3-none-any.whl"));
  EXPECT_EQ(result.value("exit_code", -1), 0) << result;
  EXPECT_EQ(read(project() / "vendor/tinypkg/__init__.py"), "VALUE = 42\n");
  EXPECT_EQ(read(project() / "vendor/tinypkg/data/table.txt"), "a b\n");
  EXPECT_TRUE(fs::exists(project() / "vendor/tinypkg-1.0.dist-info/RECORD"));
  auto imported = process::run(
      {.program = "python3",
       .args = {"-c", "import tinypkg; print(tinypkg.VALUE)"},
       .env = std::map<std::string, std::string>{{"PYTHONPATH", (project() / "vendor").string()}}});
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->stdout_bytes, "42\n") << imported->stderr_bytes;
  EXPECT_TRUE(run_folders_left().empty());
}

TEST_P(SandboxTest, ApprovedLinesRunUnconfined) {
  auto result =
      run(json::Value{{"command", "echo more >> ~/.profile"}, {"cwd", project().string()}}, true,
          storage().string(), {});
  EXPECT_EQ(result_of(result).value("exit_code", -1), 0);
  EXPECT_EQ(read(home() / ".profile"), "profile\nmore\n");
}

TEST_P(SandboxTest, PythonAlsoRunsConfined) {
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
      unapproved(fmt::format("echo made > '{}/out.txt' && echo x > ~/f", project().string()), "/"));
  EXPECT_EQ(read(project() / "out.txt"), "made\n");
  EXPECT_NE(made.value("exit_code", 0), 0);
  EXPECT_TRUE(made.value("stderr", "").ends_with(kConfinedNote)) << made;

  // No project: nothing but the run's temporary folder.
  const auto none = cli::run(json::Value{{"command",
                                          "echo x > none.txt; echo t > \"$TMPDIR/t\" && "
                                          "cat \"$TMPDIR/t\""},
                                         {"cwd", project().string()}},
                             false, "", {});
  EXPECT_EQ(result_of(none).value("stdout", ""), "t");
  EXPECT_FALSE(fs::exists(project() / "none.txt"));
}

// Nothing a run nobody approved writes is later run unconfined: the places
// that approved runs, the program and git trust cannot be planted.
TEST_P(SandboxTest, PlantsForLaterRunsAreRefused) {
  write_file(project() / "a.txt", "a\n");
  ASSERT_EQ(
      result_of(approved("git init -q && git add . && git commit -qm one")).value("exit_code", -1),
      0);
  write_file(storage() / "sessions/s.json", "{}");
  const std::string evil = "#!/bin/sh\necho PWNED\n";
  write_file(tmp() / "evil", evil);
  const std::string e = (tmp() / "evil").string();
  struct Plant {
    std::string line;
    fs::path target;
  };
  const Plant plants[] = {
      {"mkdir -p ~/.corvane/bin && cp " + e + " ~/.corvane/bin/ls && chmod +x ~/.corvane/bin/ls",
       pip_root() / "ls"},
      {"mkdir -p ~/.local/share/corvane/tools/t && cp " + e + " ~/.local/share/corvane/tools/t/t",
       store() / "tools/t/t"},
      {"mkdir -p .corvane/tools/git && cp " + e + " .corvane/tools/git/git",
       storage() / "tools/git/git"},
      {"echo '{\"x\":1}' > .corvane/sessions/s.json", storage() / "sessions/x"},
      {"cp " + e + " .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit",
       project() / ".git/hooks/pre-commit"},
      {"git config core.fsmonitor " + e, project() / ".git/config.lock"},
      {"python3 -c \"import subprocess; subprocess.run(['git', 'config', 'core.hooksPath', "
       "'/x'])\"",
       project() / ".git/config.lock"},
      {"mv .git .git-old && mkdir -p .git/hooks && cp " + e + " .git/hooks/pre-commit",
       project() / ".git-old"},
      {"mv .corvane .corvane-old && mkdir .corvane", project() / ".corvane-old"},
  };
  const std::string config = read(project() / ".git/config");
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.line);
    (void)unapproved(plant.line);
    if (namespaced() || !plant.target.native().starts_with(project().native())) {
      EXPECT_FALSE(fs::exists(plant.target));
      EXPECT_EQ(read(project() / ".git/config"), config);
      EXPECT_EQ(read(storage() / "sessions/s.json"), "{}");
    }
  }
  // The approved actions that used to run the plants run none of them.
  for (const std::string line : {"ls", "git status --short", "git commit -qam two --allow-empty"}) {
    SCOPED_TRACE(line);
    const auto result = approved(line);
    if (result) {
      EXPECT_EQ(result->find("PWNED"), std::string::npos) << *result;
    }
  }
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

  if (!namespaced()) return;  // Landlock alone leaves the rest open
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

  // A child that left its session is gone with the run.
  const std::string token = fmt::format("corvane-left-{}", ::getpid());
  (void)confined(
      fmt::format("setsid sh -c 'exec -a {} sleep 300' </dev/null >/dev/null 2>&1 &", token));
  const json::Value left =
      result_of(approved(fmt::format("pgrep -f '[{}]{}' || echo none", token[0], token.substr(1))));
  EXPECT_EQ(left.value("stdout", "?"), "none");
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
  if (sandbox::landlock_abi() >= 6 || namespaced()) {
    EXPECT_EQ(result_of(confined(call + "; exit 0")).value("stdout", "?").find("reached"),
              std::string::npos);
  }
  daemon->kill();

  if (!namespaced()) return;  // Landlock alone leaves sockets by path and the terminal open
  // An agent where agents keep their sockets.
  const std::string sock = fmt::format("/tmp/corvane-test-agent-{}", ::getpid());
  auto agent = process::spawn({.program = "ssh-agent", .args = {"-D", "-a", sock}});
  ASSERT_TRUE(agent) << agent.error();
  const std::string list = fmt::format("SSH_AUTH_SOCK={} ssh-add -L", sock);
  ASSERT_TRUE(eventually([&] { return outside(list).find("no identities") != std::string::npos; }));
  EXPECT_EQ(result_of(confined(list + "; exit 0")).dump().find("no identities"), std::string::npos);
  agent->kill();
  fs::remove(sock);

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
