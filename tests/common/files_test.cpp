#include "common/files.hpp"
#include "common/os_error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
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

TEST(Files, ErrorsAreTheSystemText) {
  test::TempDir dir;
  EXPECT_EQ(files::read(dir.path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(files::write_atomic(dir.path() / "no" / "file", "x").error(),
            "No such file or directory (os error 2)");
  ASSERT_TRUE(files::create_dirs(dir.path() / "a" / "b"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
}

}  // namespace
