/*
 * Pins down the order, link handling and error texts of folder listing, and the outcomes of folder
 * creation. Each test builds a small tree in its own temporary folder and compares the returned
 * names in order, since that order is part of the contract.
 */
#include "services/fs/fs_service.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using corvane::test::TempDir;
namespace fsys = std::filesystem;

std::vector<std::string> names(const std::vector<corvane::fs::DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

void touch(const fsys::path& p) {
  ASSERT_TRUE(corvane::files::write_atomic(p, "x"));
}

TEST(FsListDir, OrdersFoldersFirstThenByLowerCasedName) {
  TempDir dir;
  // "B" between "a" and "c" shows that case is ignored, and "file10" before "file2" that digits
  // compare as characters, not as numbers.
  for (const char* f : {"B", "a", "c", "file10", "file2", "\xc4\xb0z", "iz"}) touch(dir.path() / f);
  fsys::create_directory(dir.path() / "Z");
  auto entries = corvane::fs::list_dir(dir.path().string());
  ASSERT_TRUE(entries) << entries.error();
  // "İz" lower-cases to "i" U+0307 "z"; its second byte (0xCC) sorts after "z".
  EXPECT_EQ(names(*entries),
            (std::vector<std::string>{"Z", "a", "B", "c", "file10", "file2", "iz", "\xc4\xb0z"}));
  // Z is empty, so has_children does not promise that a folder holds anything.
  EXPECT_TRUE((*entries)[0].is_directory && (*entries)[0].has_children);
  EXPECT_EQ(corvane::fs::to_json(*entries)[0].dump(),
            fmt::format(R"({{"name":"Z","path":"{}/Z","isDirectory":true,"hasChildren":true}})",
                        dir.path().string()));
}

TEST(FsListDir, JudgesLinksByThemselvesAndKeepsTheGivenPath) {
  TempDir dir;
  fsys::create_directory(dir.path() / "real");
  touch(dir.path() / "real" / "f");
  // Leads to a folder, yet is listed as a non-folder and so sorts after "real", among the files.
  fsys::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  fsys::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  // The trailing slash must not be doubled in the paths of the entries.
  auto entries = corvane::fs::list_dir(dir.path().string() + "/");
  ASSERT_TRUE(entries);
  ASSERT_EQ(names(*entries), (std::vector<std::string>{"real", "dangling", "link"}));
  EXPECT_FALSE((*entries)[2].is_directory);
  EXPECT_EQ((*entries)[0].path, dir.path().string() + "/real");
  // A link given as the path is listed when it leads to a folder.
  auto through = corvane::fs::list_dir((dir.path() / "link").string());
  ASSERT_TRUE(through);
  EXPECT_EQ(names(*through), std::vector<std::string>{"f"});
}

TEST(FsListDir, ErrorsAndFolderCreation) {
  TempDir dir;
  touch(dir.path() / "file");
  // A file, a missing path and an empty path share one error text, which ends in the path as
  // given.
  for (const std::string& p :
       {(dir.path() / "file").string(), (dir.path() / "nope").string(), std::string()}) {
    auto r = corvane::fs::list_dir(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory: " + p);
  }
  EXPECT_TRUE(corvane::fs::list_dir((dir.path()).string())->size() == 1);
  ASSERT_TRUE(corvane::fs::create_dir((dir.path() / "a" / "b" / "c").string()));
  EXPECT_TRUE(fsys::is_directory(dir.path() / "a" / "b" / "c"));
  // Creating a folder that exists succeeds, and so does an empty path.
  EXPECT_TRUE(corvane::fs::create_dir((dir.path() / "a").string()));
  EXPECT_TRUE(corvane::fs::create_dir(""));
  auto below_file = corvane::fs::create_dir((dir.path() / "file" / "x").string());
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "Failed to create directory: Not a directory (os error 20)");
}

}  // namespace
