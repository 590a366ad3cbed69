// The test process's temporary folders live in one folder of its own under
// /var/tmp, removed when the tests end. The folders of a test must stay in
// sight where the test puts them:
// - runs nobody approved get a /tmp of their own, which hides the system's;
//   /var/tmp stays visible to them;
// - a test that drops to another user needs every folder above its own to be
//   one that user may pass through, which a build tree in a private home is
//   not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr const char* kParent = "/var/tmp";

class TempRoot final : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string folder = std::string(kParent) + "/corvane-tests-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr || ::chmod(folder.c_str(), 0711) != 0) {
      std::perror("corvane_tests: no test folder under /var/tmp; TMPDIR is left as it is");
      return;
    }
    folder_ = folder;
    owner_ = ::getpid();
    ::setenv("TMPDIR", folder_.c_str(), 1);
    // git looks for no repository above it: a test's git command in a
    // folder without one never reaches another.
    ::setenv("GIT_CEILING_DIRECTORIES", folder_.c_str(), 1);
  }

  void TearDown() override {
    // A forked child that ends its tests leaves the folder to the process that made it.
    if (folder_.empty() || ::getpid() != owner_) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
  pid_t owner_ = 0;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new TempRoot);

}  // namespace
