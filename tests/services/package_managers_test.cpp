#include "services/package_managers.hpp"

#include "common/env.hpp"
#include "services/models/store_fixture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace corvane {
namespace {

using test::write_file;
namespace fs = std::filesystem;

// Collects events and lets the test wait for the last one of an install.
class Recorder : public AppHandle {
 public:
  void emit(std::string_view name, json::Value payload) override {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(name, package_managers::kInstallOutputEvent);
    lines_.push_back(payload["line"].get<std::string>());
    if (payload["done"].get<bool>()) last_ = payload;
    cv_.notify_all();
  }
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
  json::Value last_;
};

class PackageManagersTest : public ::testing::Test {
 protected:
  void SetUp() override { env::set("PATH", (tmp_.path() / "bin").string() + ":/usr/bin:/bin"); }
  void TearDown() override { env::reset_for_tests(); }
  void fake(const std::string& name, const std::string& body) {
    write_file(tmp_.path() / "bin" / name, "#!/bin/sh\n" + body, true);
  }
  test::TempDir tmp_;
};

TEST_F(PackageManagersTest, DetectsFromProbes) {
  fake("which", "exit 1\n");
  fake("python3", "exit 1\n");
  fake("python", "echo '  /opt/py/bin/python  '\n");
  const json::Value rows = package_managers::detect_all();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], "homebrew");
  EXPECT_EQ(rows[1]["path"], "/opt/py/bin/python");
  EXPECT_EQ(rows[1]["installed"], true);
  EXPECT_EQ(rows[1]["estimatedInstall"], "3\u201310 min");

  fake("which", "echo /x/brew\n");
  fake("python", "exit 0\n");
  const json::Value again = package_managers::detect_all();
  EXPECT_EQ(again[0]["path"], "/x/brew");
  EXPECT_EQ(again[1]["installed"], false);
  EXPECT_TRUE(again[1]["path"].is_null());
}

TEST_F(PackageManagersTest, BackgroundInstallStreamsOutput) {
  struct Case {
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
    Recorder app;
    ASSERT_TRUE(package_managers::run_install(app, "python"));
    const json::Value last = app.wait_done();
    EXPECT_EQ(last["error"], c.error);
    EXPECT_EQ(last["openedInTerminal"], false);
    auto lines = app.lines();
    // The two streams interleave freely; compare as sets after the first line.
    std::sort(lines.begin() + 1, lines.end() - 1);
    auto expected = c.lines;
    std::sort(expected.begin() + 1, expected.end() - 1);
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(PackageManagersTest, RefusesUnknownIdsAndOtherSchemes) {
  Recorder app;
  EXPECT_EQ(package_managers::run_install(app, "Homebrew").error(), "Unknown manager: Homebrew");
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x"}) {
    EXPECT_FALSE(package_managers::open_install_url(url)) << url;
  }
  fake("opener", "exit 0\n");
  env::set("CORVANE_OPENER", (tmp_.path() / "bin/opener").string());
  EXPECT_TRUE(package_managers::open_install_url("https://example.org/not-a-row"));
}

}  // namespace
}  // namespace corvane
