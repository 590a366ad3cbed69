/*
 * Checks a list of recently used folders kept as JSON: recording a path, loading the list back,
 * and shortening a path to a label. The fixture's temporary folder plays the config folder, so a
 * test can plant raw text, call the function and compare either the loaded list or the exact file
 * text. The label cases touch no file and run without the fixture.
 */
#include "services/desktop/recent_folders.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {
using namespace corvane;
using namespace corvane::desktop;
using Paths = std::vector<std::string>;

class RecentFolders : public testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / kRecentFoldersFile; }
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  void write(std::string_view text) const { ASSERT_TRUE(files::write_atomic(file(), text)); }
  std::string read() const { return files::read(file()).value(); }

  test::TempDir dir_;
};

TEST_F(RecentFolders, FirstRecordCreatesFolderAndFile) {
  const auto config = dir_.path() / "nested" / "config";
  EXPECT_EQ(record_and_save(config, "/Users/a/Projects/alpha").value(),
            Paths{"/Users/a/Projects/alpha"});
  EXPECT_EQ(files::read(config / kRecentFoldersFile).value(),
            "{\n  \"paths\": [\n    \"/Users/a/Projects/alpha\"\n  ]\n}");
}

TEST_F(RecentFolders, StoresTheTrimmedPath) {
  EXPECT_EQ(record_and_save(dir_.path(), "  /p\t ").value(), Paths{"/p"});
  EXPECT_EQ(load_paths(dir_.path()), Paths{"/p"});
}

TEST_F(RecentFolders, BlankPathWritesNothingAndReturnsTheLoadedList) {
  const std::string original = R"({"paths": [" /a ", "/b"], "note": 1})";
  write(original);
  EXPECT_EQ(record_and_save(dir_.path(), " \t").value(), (Paths{"/a", "/b"}));
  // The untrimmed " /a " and the extra "note" key would both be lost if the file were written
  // again.
  EXPECT_EQ(read(), original);
}

TEST_F(RecentFolders, RecordingAKnownFolderMovesItToTheFront) {
  write(R"({"paths": ["/a", "/b", "/c", "/d"]})");
  EXPECT_EQ(record_and_save(dir_.path(), "/c").value(), (Paths{"/c", "/a", "/b", "/d"}));
  EXPECT_EQ(load_paths(dir_.path()), (Paths{"/c", "/a", "/b", "/d"}));
}

TEST_F(RecentFolders, KeepsTheTenNewest) {
  // Eleven records against a limit of ten push out the oldest, so /p11 leads and /p2 ends the
  // list.
  for (int i = 1; i <= 11; ++i) ASSERT_TRUE(record_and_save(dir_.path(), "/p" + std::to_string(i)));
  const auto paths = load_paths(dir_.path());
  ASSERT_EQ(paths.size(), 10u);
  EXPECT_EQ(paths.front(), "/p11");
  EXPECT_EQ(paths.back(), "/p2");
}

TEST_F(RecentFolders, LoadTrimsDropsBlanksAndKeepsTheFirstTen) {
  std::string text = R"({"paths": [)";
  // Every path is followed by a blank entry. Blanks must go before the limit is applied: the first
  // ten raw entries hold only /p1 to /p5.
  for (int i = 1; i <= 12; ++i) text += fmt::format(R"(" /p{} ", "  ", )", i);
  text += R"(""]})";
  write(text);
  Paths expected;
  for (int i = 1; i <= 10; ++i) expected.push_back("/p" + std::to_string(i));
  EXPECT_EQ(load_paths(dir_.path()), expected);
}

TEST_F(RecentFolders, MalformedFilesReadAsEmptyButTheArrayFormIsAccepted) {
  for (const char* text :
       {"{}", R"({"paths": [1]})", R"({"paths": ["/a"], "paths": ["/b"]})", R"({"paths": ["/a")"}) {
    write(text);
    EXPECT_EQ(load_paths(dir_.path()), Paths{}) << text;
  }
  // The outer array's first element stands for "paths". Loading keeps duplicates; it is recording
  // that moves a known path.
  write(R"([["/a", "/a"]])");
  EXPECT_EQ(load_paths(dir_.path()), (Paths{"/a", "/a"}));
}

TEST_F(RecentFolders, WriteErrorIsReportedAndChangesNothing) {
  const auto not_a_folder = dir_.path() / "config";
  ASSERT_TRUE(files::write_atomic(not_a_folder, "plain file"));
  EXPECT_EQ(record_and_save(not_a_folder, "/p").error(), "Not a directory (os error 20)");
  EXPECT_EQ(files::read(not_a_folder).value(), "plain file");
}

TEST(RecentFoldersLabel, ShowsTheLastComponentCutOnACharacterBoundary) {
  const std::string n56(56, 'n'), n57(57, 'n');
  // The name has 60 bytes, over the 56 that still fit whole. Keeping 55 would split the two-byte
  // character, so the cut falls back to 54 before the ellipsis.
  const std::string accented = std::string(54, 'e') + "\xC3\xA9" + "tail";  // "é" spans bytes 55-56
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"},
      {"/Users/a/proj/", "proj"},
      {"/Users/a/proj", "proj"},
      {"/Users/a/..", "/Users/a/.."},
      {"/x/" + n56, n56},
      {"/x/" + n57, std::string(55, 'n') + "\xE2\x80\xA6"},
      {"/x/" + accented, std::string(54, 'e') + "\xE2\x80\xA6"},
  };
  for (const auto& [path, label] : cases) EXPECT_EQ(display_label(path), label) << path;
}

}  // namespace
