/*
 * Tests the detection of package managers and their installation against fake shell scripts placed
 * first on `PATH`, so no real manager is touched. Installs report through events, which a recorder
 * collects under a lock until one is marked done. A test therefore starts the install, waits for
 * that event and only then compares the lines. The Homebrew tests narrow `PATH` to the fakes
 * alone, since there an install opens a terminal emulator if one is found and streams its output
 * otherwise.
 */
#include "services/package_managers.hpp"

#include "common/env.hpp"
#include "common/process.hpp"
#include "services/models/store_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace corvane {
namespace {

using test::write_file;
namespace fs = std::filesystem;

// Collects events and lets the test wait for the last one of an install.
class ManagerRecorder : public AppHandle {
 public:
  // May run on another thread than the test, hence the lock. Only a done event is stored in
  // `last_`, so other events wake the waiter but do not release it.
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(name, package_managers::kInstallOutputEvent);
    lines_.push_back(payload["line"].get<std::string>());
    if (payload["done"].get<bool>()) last_ = payload;
    cv_.notify_all();
  }
  // The predicate also covers a done event that came before the wait began. There is no time
  // limit, so an install that sends no done event would hang the test.
  json::Value wait_done() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !last_.is_null(); });
    return last_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  // Null until the done event arrives and not reset afterwards, which is why each install gets a
  // new recorder.
  json::Value last_;
};

class PackageManagersTest : public ::testing::Test {
 protected:
  // The fakes come first and shadow system programs of the same name; the system folders stay
  // reachable for the rest.
  void SetUp() override { env::set("PATH", (tmp_.path() / "bin").string() + ":/usr/bin:/bin"); }
  void TearDown() override { env::reset_for_tests(); }
  // The last argument makes the script executable, without which it could not be started as a
  // command.
  void fake(const std::string& name, const std::string& body) {
    write_file(tmp_.path() / "bin" / name, "#!/bin/sh\n" + body, true);
  }
  test::TempDir tmp_;
};

TEST_F(PackageManagersTest, DetectsFromProbes) {
  fake("which", "exit 1\n");
  fake("python3", "exit 1\n");
  // `python3` fails, so the probe has to go on to `python`, whose padded answer is expected
  // trimmed.
  fake("python", "echo '  /opt/py/bin/python  '\n");
  const json::Value rows = package_managers::detect_all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "homebrew");
  EXPECT_EQ(rows[1]["path"], "/opt/py/bin/python");
  EXPECT_EQ(rows[1]["installed"], true);
  EXPECT_EQ(rows[1]["estimatedInstall"], "3\u201310 min");

  fake("which", "echo /x/brew\n");
  // Success with no output gives no path, so the row counts as not installed despite the exit code
  // of 0.
  fake("python", "exit 0\n");
  const json::Value again = package_managers::detect_all();
  EXPECT_EQ(again[0]["path"], "/x/brew");
  EXPECT_EQ(again[1]["installed"], false);
  EXPECT_TRUE(again[1]["path"].is_null());
}

TEST_F(PackageManagersTest, BackgroundInstallStreamsOutput) {
  struct Case {
    // The first script covers line handling: the empty line and the one of spaces are dropped, `
    // b` keeps its indent but loses the carriage return, and stderr lines get a prefix.
    std::string brew_body;
    std::vector<std::string> lines;
    json::Value error;
  };
  const Case cases[] = {
      {"printf 'a\\n\\n   \\n  b\\r\\n'; echo oops >&2\n",
       {"Starting Python install\u2026", "a", "  b", "[stderr] oops",
        "Install completed successfully."},
       nullptr},
      {"exit 1\n",
       {"Starting Python install\u2026", "Process exited with code: Some(1)"},
       "Process exited with code: Some(1)"},
  };
  for (const Case& c : cases) {
    // The Python row installs through `brew install python@3.12`.
    fake("brew", c.brew_body);
    ManagerRecorder app;
    ASSERT_TRUE(package_managers::run_install(app, "python"));
    // Must come before `lines()`, as `run_install` answers while the install may still be running.
    const json::Value last = app.wait_done();
    EXPECT_EQ(last["error"], c.error);
    EXPECT_EQ(last["openedInTerminal"], false);
    auto lines = app.lines();
    // The two streams interleave freely; compare as sets after the first line.
    std::sort(lines.begin() + 1, lines.end() - 1);
    auto expected = c.lines;
    // The closing line is left out of the sort as well, so it must really come last. With only two
    // lines the sorted range is empty.
    std::sort(expected.begin() + 1, expected.end() - 1);
    EXPECT_EQ(lines, expected);
  }
}

// Homebrew's installer, with the network left out: `curl` is a stand-in
// whose output the installer's shell runs.
class HomebrewInstallTest : public PackageManagersTest {
 protected:
  // Replaces the base set-up instead of extending it, so the system folders are not on `PATH`.
  // Scripts here can use only shell builtins, fakes and absolute paths.
  void SetUp() override {
    // Only what the test puts there: no real terminal emulator may open.
    env::set("PATH", bin().string());
    // Two layers: the fake prints the text `echo from-installer`, and the shell that receives it
    // as a script prints `from-installer`.
    fake("curl", "echo 'echo from-installer'\n");
  }
  fs::path bin() const { return tmp_.path() / "bin"; }
  fs::path record() const { return tmp_.path() / "record"; }
  // A terminal emulator that writes its name and arguments to `record()`.
  void fake_terminal(const std::string& name) {
    fake(name, fmt::format("printf '%s\\n' \"${{0##*/}}\" \"$@\" > '{0}.tmp'\n"
                           "/bin/mv '{0}.tmp' '{0}'\n",
                           record().string()));
  }
  std::vector<std::string> recorded() {
    // Polls up to 500 times 20 ms, about ten seconds. If no record appears the result is empty and
    // the caller's size check fails.
    for (int i = 0; i < 500 && !fs::exists(record()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(record());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(HomebrewInstallTest, OpensInTheFirstTerminalEmulatorFound) {
  struct Case {
    std::vector<std::string> installed;
    std::string chosen;
    std::string run_flag;
  };
  // Taken together the rows put gnome-terminal before konsole, then xfce4-terminal, then xterm;
  // x-terminal-emulator is compared only with xterm. xterm is created first each time, so creation
  // order cannot explain the choice. The flag that introduces the command differs between
  // emulators.
  const Case cases[] = {
      {{"xterm", "x-terminal-emulator"}, "x-terminal-emulator", "-e"},
      {{"xterm", "konsole", "gnome-terminal"}, "gnome-terminal", "--"},
      {{"xterm", "xfce4-terminal", "konsole"}, "konsole", "-e"},
      {{"xterm", "xfce4-terminal"}, "xfce4-terminal", "-x"},
      {{"xterm"}, "xterm", "-e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    for (const auto& name : c.installed) fake_terminal(name);
    ManagerRecorder app;
    ASSERT_TRUE(package_managers::run_install(app, "homebrew"));
    // Told before the command answers, in one event.
    ASSERT_EQ(app.lines(),
              std::vector<std::string>{"Terminal opened. Enter your password when prompted."});
    const json::Value last = app.wait_done();
    EXPECT_EQ(last["openedInTerminal"], true);
    EXPECT_TRUE(last["error"].is_null());

    const auto args = recorded();
    // Name, flag, `sh`, `-c` and the command. The record has one argument per line, so this also
    // requires the command to be a single line.
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(std::vector(args.begin(), args.begin() + 4),
              (std::vector<std::string>{c.chosen, c.run_flag, "sh", "-c"}));
    // The line the terminal runs installs, then waits for the user.
    auto run = process::run({.program = "/bin/sh", .args = {"-c", args[4]}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_NE(run->stdout_bytes.find("from-installer\n"), std::string::npos) << run->stdout_bytes;
    EXPECT_TRUE(run->stdout_bytes.ends_with("Press Enter to close this window. "));

    // Both removals matter for the next row: a leftover emulator could be chosen again, and a
    // leftover record would be read before the new one is written.
    for (const auto& name : c.installed) fs::remove(bin() / name);
    fs::remove(record());
  }
}

// The script file exists, but its interpreter does not, so the system reports error 2 for the
// start. The failure goes into the event only; `run_install` still succeeds and does not fall back
// to streaming.
TEST_F(HomebrewInstallTest, WithoutAWorkingTerminalEmulator) {
  // A terminal emulator that cannot start: the event says so, and the
  // command has answered all the same.
  write_file(bin() / "xterm", "#!/nonexistent/interpreter\n", true);
  {
    ManagerRecorder app;
    ASSERT_TRUE(package_managers::run_install(app, "homebrew"));
    const json::Value last = app.wait_done();
    const std::string text = "Failed to open Terminal: No such file or directory (os error 2)";
    EXPECT_EQ(app.lines(), std::vector<std::string>{text});
    EXPECT_EQ(last["error"], text);
    EXPECT_EQ(last["openedInTerminal"], false);
  }
  // None at all: the install streams its output.
  fs::remove(bin() / "xterm");
  // The streamed install looks up `sh` by name, and `PATH` holds nothing but this folder.
  fs::create_symlink("/bin/sh", bin() / "sh");
  ManagerRecorder app;
  ASSERT_TRUE(package_managers::run_install(app, "homebrew"));
  const json::Value last = app.wait_done();
  EXPECT_EQ(app.lines(),
            (std::vector<std::string>{"Starting Homebrew install\u2026", "from-installer",
                                      "Install completed successfully."}));
  EXPECT_EQ(last["openedInTerminal"], false);
}

TEST_F(PackageManagersTest, RefusesUnknownIdsAndOtherSchemes) {
  ManagerRecorder app;
  // Ids are matched with their case: `homebrew` is known, `Homebrew` is not.
  EXPECT_EQ(package_managers::run_install(app, "Homebrew").error(), "Unknown manager: Homebrew");
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x"}) {
    EXPECT_FALSE(package_managers::open_install_url(url)) << url;
  }
  fake("opener", "exit 0\n");
  // Names the program that opens addresses, so no browser starts. The address belongs to no
  // manager, which shows that the scheme is checked and not membership in the list.
  env::set("CORVANE_OPENER", (tmp_.path() / "bin/opener").string());
  EXPECT_TRUE(package_managers::open_install_url("https://example.org/not-a-row"));
}

}  // namespace
}  // namespace corvane
