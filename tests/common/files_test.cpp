#include "common/files.hpp"
#include "common/os_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace {
using namespace corvane;

TEST(OsError, ReadsLikeTheSystemText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries) {
  test::TempDir dir;
  const auto path = dir.path() / "state.json";
  ASSERT_TRUE(files::write_atomic(path, "first version, rather long"));
  ASSERT_TRUE(files::write_atomic(path, "second"));
  EXPECT_EQ(files::read(path).value(), "second");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Files, ConcurrentWritersNeverLeaveATornFile) {
  test::TempDir dir;
  const auto path = dir.path() / "shared.json";
  const std::string a(200000, 'a'), b(100000, 'b');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(files::write_atomic(path, t % 2 ? a : b));
    });
  }
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      auto content = files::read(path);
      if (content) {
        EXPECT_TRUE(*content == a || *content == b);
      }
    }
  });
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

TEST(Files, NewFileTakesTheFirstFreeNameAndReplacesNothing) {
  test::TempDir dir;
  std::ofstream(dir.path() / "a") << "old";
  const auto names = [](int n) { return std::string(1, static_cast<char>('a' + n)); };
  EXPECT_EQ(files::write_new(dir.path(), names, 2, "new").value(), dir.path() / "b");
  EXPECT_EQ(files::read(dir.path() / "a").value(), "old");
  EXPECT_EQ(files::read(dir.path() / "b").value(), "new");
  EXPECT_EQ(files::write_new(dir.path(), names, 2, "more").error(), "File exists (os error 17)");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b"}));
}

// What a write finds in its folder, and whether it is still there afterwards.
TEST(Files, WritesRemoveOnlyTheirOwnStaleTemporaries) {
  using namespace std::chrono;
  struct Entry {
    const char* name;
    minutes age;
    bool stays;
    enum { kFile, kFolder, kOtherOwner } kind = kFile;
  } entries[] = {
      {".state.json.0a1b2c3d.tmp", minutes(120), false},
      {".other.txt.deadbeef.tmp", minutes(61), false},
      {".state.json.0a1b2c3e.tmp", minutes(50), true},
      {"notes.tmp", minutes(120), true},
      {".state.json.tmp", minutes(120), true},
      {".state.json.0a1b2c3.tmp", minutes(120), true},
      {".state.json.0A1B2C3D.tmp", minutes(120), true},
      {".state.json.0a1b2c3g.tmp", minutes(120), true},
      {".dir.0a1b2c3d.tmp", minutes(120), true, Entry::kFolder},
      {".theirs.0a1b2c3d.tmp", minutes(120), true, Entry::kOtherOwner},
  };
  const std::function<void(const std::filesystem::path&)> writers[] = {
      [](const auto& dir) { ASSERT_TRUE(files::write_atomic(dir / "state.json", "{}")); },
      [](const auto& dir) {
        ASSERT_TRUE(files::write_new(
            dir, [](int) { return "state.json"; }, 1, "{}"));
      },
  };
  for (const auto& write : writers) {
    test::TempDir dir;
    std::set<std::string> expected{"state.json"};
    for (const auto& e : entries) {
      const auto path = dir.path() / e.name;
      if (e.kind == Entry::kFolder) {
        std::filesystem::create_directory(path);
      } else {
        std::ofstream(path) << "partial";
      }
      // Only the superuser can give a file away.
      if (e.kind == Entry::kOtherOwner && ::geteuid() != 0) continue;
      if (e.kind == Entry::kOtherOwner) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
      }
      std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - e.age);
      if (e.stays) expected.insert(e.name);
    }
    write(dir.path());
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

TEST(Files, ErrorsAreTheSystemText) {
  test::TempDir dir;
  EXPECT_EQ(files::read(dir.path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(files::write_atomic(dir.path() / "no" / "file", "x").error(),
            "No such file or directory (os error 2)");
  ASSERT_TRUE(files::create_dirs(dir.path() / "a" / "b"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
}

}  // namespace
