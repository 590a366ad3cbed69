/*
 * Sends recent_basis_record to an in-process host and checks its three effects: the JSON file in
 * the config folder, the list held by the tray handle, and the menu built from that list. The
 * fixture points XDG_CONFIG_HOME into a temporary folder and registers a recording tray before the
 * first call, and both the command and the assertions then work on that same tray object. The
 * failure cases show the order of the steps: the file is written first, then the held list
 * changes, then the menu is set.
 */
#include "common/env.hpp"
#include "common/files.hpp"
#include "services/desktop/tray_state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace {

using corvane::test::TempDir;
using corvane::test::TestHost;

struct FakeTray : corvane::desktop::TrayMenuHandle {
  std::vector<std::vector<std::string>> menus;
  std::optional<std::string> fail_with;
  std::expected<void, std::string> set_menu(const std::vector<std::string>& p) override {
    // Fails before recording, so `menus` counts only the rebuilds that succeeded.
    if (fail_with) return std::unexpected(*fail_with);
    menus.push_back(p);
    return {};
  }
};

class RecentBasisRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::env::set("XDG_CONFIG_HOME", (dir.path() / "config").string());
    host.router().manage<corvane::desktop::TrayMenuHandle>(&tray);
  }
  // The variable is process-wide, so it is put back before another test runs.
  void TearDown() override { corvane::env::reset_for_tests(); }
  std::filesystem::path file() const {
    return dir.path() / "config" / "com.corvane.workspace" / "recent-basis-folders.json";
  }

  TempDir dir;
  TestHost host;
  FakeTray tray;
};

TEST_F(RecentBasisRecord, RecordsHoldsAndRebuildsTheMenu) {
  ASSERT_TRUE(host.call_json("recent_basis_record", R"({"path":"/a"})"));
  auto a = host.call_json("recent_basis_record", R"({"path":"  /b  "})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_null());
  // The path was sent as "  /b  " and is held trimmed, in front of the older "/a".
  EXPECT_EQ(tray.paths, (std::vector<std::string>{"/b", "/a"}));
  ASSERT_EQ(tray.menus.size(), 2u);
  EXPECT_EQ(tray.menus.back(), tray.paths);
  EXPECT_EQ(*corvane::files::read(file()), "{\n  \"paths\": [\n    \"/b\",\n    \"/a\"\n  ]\n}");
  // A blank path writes nothing but the menu is still rebuilt.
  ASSERT_TRUE(host.call_json("recent_basis_record", R"({"path":"   "})"));
  EXPECT_EQ(tray.menus.size(), 3u);
  EXPECT_EQ(tray.paths, (std::vector<std::string>{"/b", "/a"}));
}

TEST_F(RecentBasisRecord, FailuresLeaveWhatTheyShould) {
  // A menu error: the file and the held list are new, the error is passed on.
  tray.fail_with = "menu broke";
  auto a = host.call_json("recent_basis_record", R"({"path":"/a"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "menu broke");
  EXPECT_EQ(tray.paths, (std::vector<std::string>{"/a"}));
  // A write error: nothing changes.
  tray.fail_with.reset();
  // The config home now names the regular file written by the first call. No folder can be made
  // below a regular file, so the write must fail.
  corvane::env::set(
      "XDG_CONFIG_HOME",
      (dir.path() / "config" / "com.corvane.workspace" / "recent-basis-folders.json").string());
  a = host.call_json("recent_basis_record", R"({"path":"/b"})");
  ASSERT_FALSE(a);
  EXPECT_EQ(tray.paths, (std::vector<std::string>{"/a"}));
  // The first call failed inside set_menu. The second would have been recorded, as fail_with is
  // reset, so an empty list shows that the menu step was not reached.
  EXPECT_TRUE(tray.menus.empty());
}

TEST(RecentBasisRecordState, WithoutATrayTheCommandFails) {
  TestHost host;
  auto a = host.call_json("recent_basis_record", R"({"path":"/a"})");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("recent_basis_record"), std::string::npos);
}

}  // namespace
