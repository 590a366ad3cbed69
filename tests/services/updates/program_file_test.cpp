#include "services/updates/program_file.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace corvane::updates {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateProgramFileTest, ThePackageReplacesTheProgramWholeWithItsMode) {
  for (mode_t mode : {0755, 0700, 0550, 04755}) {
    test::TempDir dir;
    const auto program = dir.path() / "corvane";
    ASSERT_TRUE(files::write_atomic(program, "old program"));
    ASSERT_EQ(::chmod(program.c_str(), mode), 0);
    // The running process holds the old file open; it keeps reading it.
    const int running = ::open(program.c_str(), O_RDONLY);
    ASSERT_GE(running, 0);

    ProgramFileInstaller installer(program);
    ASSERT_TRUE(installer.install("#!/bin/sh\necho new\n"));

    EXPECT_EQ(files::read(program).value(), "#!/bin/sh\necho new\n");
    // Set-user and set-group bits are not carried over.
    EXPECT_EQ(mode_of(program), mode & 0777) << std::oct << mode;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"corvane"}) << "no leftovers";
    char old[32] = {};
    EXPECT_EQ(::pread(running, old, sizeof old, 0), 11);
    EXPECT_STREQ(old, "old program");
    ::close(running);
  }
}

TEST(UpdateProgramFileTest, FailuresLeaveTheProgramAndFolderAsTheyWere) {
  test::TempDir dir;
  {
    ProgramFileInstaller installer(dir.path() / "missing");
    auto r = installer.install("new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  {
    ProgramFileInstaller installer(dir.path());
    auto r = installer.install("new");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("is not a regular file"), std::string::npos) << r.error();
  }
  EXPECT_FALSE(ProgramFileInstaller({}).install("new"));
  if (::geteuid() != 0) {
    const auto folder = dir.path() / "ro";
    fs::create_directory(folder);
    ASSERT_TRUE(files::write_atomic(folder / "corvane", "old"));
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    auto r = ProgramFileInstaller(folder / "corvane").install("new");
    ::chmod(folder.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Permission denied"), std::string::npos) << r.error();
    EXPECT_EQ(files::read(folder / "corvane").value(), "old");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"corvane"});
  }
}

TEST(UpdateProgramFileTest, ARestartRunsTheFileResolvedAtStart) {
  const auto& program = running_program_path();
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(fs::equivalent(program, "/proc/self/exe"));
  EXPECT_EQ(restart_program_path(), program);
}

}  // namespace
}  // namespace corvane::updates
