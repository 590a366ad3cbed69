#include "common/dir_fd.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {
using namespace corvane;
namespace fs = std::filesystem;

// A folder held open stays the folder it was, whatever takes its name later; a
// link on the way is never followed, where it was from the start or where it
// was swapped in after a check.
TEST(DirFd, OpensBeneathWithoutFollowingLinks) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "root" / "a" / "b");
  fs::create_directories(dir.path() / "away");
  fs::create_symlink(dir.path() / "away", dir.path() / "root" / "link");

  auto held = dirfd::open_beneath(dir.path() / "root", "a/b");
  ASSERT_TRUE(held) << held.error();
  // The folder is swapped for a link after it was opened: the descriptor still
  // names the folder, and a file made through it lands there.
  fs::rename(dir.path() / "root" / "a" / "b", dir.path() / "root" / "a" / "moved");
  fs::create_symlink(dir.path() / "away", dir.path() / "root" / "a" / "b");
  const int made = ::openat(held->fd, "x.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  EXPECT_TRUE(fs::exists(dir.path() / "root" / "a" / "moved" / "x.txt"));

  for (const char* rel : {"link", "link/", "a/b", "../away"}) {
    const auto refused = dirfd::open_beneath(dir.path() / "root", rel);
    EXPECT_FALSE(refused) << rel;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "away"));
}

}  // namespace
