/*
 * Tests installing a single named program out of a zip archive or a disk image. Each test builds
 * its input in a temporary folder, which is also the install folder, so that leftovers of either
 * kind are easy to spot. Common to the paths tested is that the input file is removed whether the
 * install succeeds or fails. The zip tests go through compression methods, choice of entry and
 * size limits; the disk-image tests swap in a script for the mounting tool or run 7-Zip, and check
 * that mount folders are cleaned up.
 */
#include "services/models/archive_install.hpp"

#include "common/env.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <optional>

namespace corvane::models {
namespace {

namespace fs = std::filesystem;
using test::zipfx::Member;

// Gives permission bits without the file type, and 0 when stat fails, so a missing file also fails
// the mode checks. Links are followed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// 2^40 bytes, far above the payloads here, so the size limit stays out of tests about something
// else.
constexpr uint64_t kNoLimit = uint64_t{1} << 40;

class ArchiveInstallTest : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path(); }
  test::TempDir tmp_;
};

// Which program writes the archive, and with which method.
struct MethodCase {
  // Becomes part of the test's name, which GoogleTest restricts to letters, digits and
  // underscores.
  const char* label;
  const char* writer;  // "python", "7zz" or "raw"
  // Handed to the chosen writer in that writer's own spelling; the "raw" branch ignores it.
  const char* method;
};

class ZipMethodTest : public ArchiveInstallTest,
                      public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ZipMethodTest, InstallsTheNamedFileExecutable) {
  const MethodCase& c = GetParam();
  const std::string payload = test::zipfx::far_repeats();
  // The first member's folder starts with "tool" but its last path part differs, so it must be
  // passed over.
  const std::vector<Member> members{{"tool-docs/readme", "read me"}, {"bin/tool", payload}};
  const fs::path archive = dir() / "tool.zip";
  if (std::string_view(c.writer) == "python") {
    test::zipfx::python_zip(archive, members, c.method);
  } else if (std::string_view(c.writer) == "7zz") {
    test::zipfx::sevenzip_zip(archive, members, c.method);
  } else {
    test::zipfx::write(
        archive, test::zipfx::build_zip({test::zipfx::stored_entry("tool-docs/readme", "read me"),
                                         test::zipfx::zstd_entry("bin/tool", payload)}));
  }
  // Stops here if building the archive recorded a failure, so that the installer is not blamed for
  // a bad fixture.
  ASSERT_FALSE(HasFailure());

  auto installed = install_from_zip(archive, dir(), "tool", kNoLimit);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(*installed, dir() / "tool");
  // A plain comparison rather than EXPECT_EQ, which would print the whole payload on a mismatch.
  EXPECT_TRUE(test::zipfx::read(*installed) == payload);
  // Asks for at least rwxr-xr-x and leaves the other bits open.
  EXPECT_EQ(mode_of(*installed) & 0755, 0755u);
  EXPECT_FALSE(fs::exists(archive));
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodTest,
                         ::testing::Values(MethodCase{"stored", "python", "ZIP_STORED"},
                                           MethodCase{"deflate", "python", "ZIP_DEFLATED"},
                                           MethodCase{"bzip2", "python", "ZIP_BZIP2"},
                                           MethodCase{"lzma", "python", "ZIP_LZMA"},
                                           MethodCase{"lzma_7zip", "7zz", "LZMA"},
                                           MethodCase{"deflate64", "7zz", "Deflate64"},
                                           MethodCase{"xz", "7zz", "XZ"},
                                           MethodCase{"zstd", "raw", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(ArchiveInstallTest, PicksTheFirstFileEntryByDirectoryOrder) {
  struct Case {
    std::vector<Member> members;
    const char* installed;  // content, or nullptr when nothing matches
  };
  // Position in the archive decides, not depth: "bin/tool" wins over a later "tool", and "tool"
  // over a later "bin/tool". The last path part must match in full, so "tool.exe" is no hit.
  const Case cases[] = {
      // Folders and links named like the file are passed over.
      {{{"tool/", ""},
        {"links/tool", "/etc/passwd", true},
        {"bin/tool", "first"},
        {"tool", "second"}},
       "first"},
      {{{"tool", "whole name"}, {"bin/tool", "later"}}, "whole name"},
      {{{"bin/tool.exe", "x"}, {"tools/", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    const fs::path archive = dir() / "tool.zip";
    test::zipfx::python_zip(archive, c.members, "ZIP_DEFLATED");
    // The second case finds the file installed by the first still in place and has to replace it.
    auto installed = install_from_zip(archive, dir(), "tool", kNoLimit);
    if (c.installed == nullptr) {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), "Could not find 'tool' inside the downloaded zip archive");
      EXPECT_FALSE(fs::exists(archive));
      continue;
    }
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(test::zipfx::read(*installed), c.installed);
    EXPECT_FALSE(fs::is_symlink(*installed));
  }
}

TEST_F(ArchiveInstallTest, AnUnreadableEntryBeforeTheMatchEndsTheInstall) {
  auto encrypted = test::zipfx::stored_entry("a", "secret");
  // Bit 0 of a zip entry's flags marks it as encrypted.
  encrypted.flags = 1;
  const fs::path archive = dir() / "tool.zip";
  test::zipfx::write(archive,
                     test::zipfx::build_zip({encrypted, test::zipfx::stored_entry("tool", "x")}));
  auto installed = install_from_zip(archive, dir(), "tool", kNoLimit);
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "unsupported zip archive: `a` is encrypted");
  // The second entry is readable and has the right name, yet it is not reached: entries are taken
  // in order and the first one already fails.
  EXPECT_FALSE(fs::exists(dir() / "tool"));
  EXPECT_FALSE(fs::exists(archive));
}

// Entries refused before writing or failing part way leave no file under the
// installed name: an earlier installed file stays as it was, and neither the
// archive nor a temporary file is left.
TEST_F(ArchiveInstallTest, AFailedEntryLeavesNoPartialFile) {
  auto corrupt = test::zipfx::stored_entry("bin/tool", "new tool");
  // Changes one byte and no length, so the checksum is what gives the entry away.
  corrupt.compressed[0] = 'N';
  // The directory says 1000 bytes; the data decodes to 8 MiB.
  auto lying = test::zipfx::zstd_entry("bin/tool", std::string(8 << 20, '\0'));
  // A declared 1000 bytes passes both the 307200-byte cap and the 1000-fold ratio check, so the
  // excess can only be noticed while decoding.
  lying.plain.resize(1000);
  struct Case {
    const char* label;
    test::zipfx::RawEntry entry;
    // Used as the soft RLIMIT_FSIZE during the install. The last case allows 65536 bytes for an
    // entry of 262144, so the write breaks off part way.
    rlim_t file_size_limit;  // RLIM_INFINITY: none
    std::string error;
  };
  // The first entry's 8388608 bytes also exceed the 307200 allowed, yet the error is about the
  // ratio, so that check comes first. The second entry is stored uncompressed, with a ratio of
  // one, and so reaches the plain size check.
  const Case cases[] = {
      {"expands too far", test::zipfx::zstd_entry("bin/tool", std::string(8 << 20, '\0')),
       RLIM_INFINITY,
       "Refusing archive entry 'bin/tool': its 8388608 bytes are more than 1000 times its "
       "compressed size"},
      {"larger than allowed",
       test::zipfx::stored_entry("bin/tool", test::zipfx::random_bytes(512 << 10, 3)),
       RLIM_INFINITY,
       "Refusing archive entry 'bin/tool': its 524288 bytes are more than the 307200 allowed"},
      {"CRC mismatch", corrupt, RLIM_INFINITY,
       "invalid zip archive: CRC-32 mismatch in `bin/tool`"},
      {"holds more than declared", lying, RLIM_INFINITY,
       "invalid zip archive: entry `bin/tool` holds more than its declared 1000 bytes"},
      // A write that fails part way, as on a full disk.
      {"write fails",
       test::zipfx::stored_entry("bin/tool", test::zipfx::random_bytes(256 << 10, 3)), 64 << 10,
       "Cannot extract 'bin/tool': File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = dir() / "tool.zip";
    // The archive and the old tool are written before the limit is lowered, since a 256 KiB
    // archive would itself run into the 64 KiB limit.
    test::zipfx::write(archive, test::zipfx::build_zip({c.entry}));
    test::zipfx::write(dir() / "tool", "old tool");

    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, the error
    // 27 expected above.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit stays, so the old value can be put back without
    // privileges.
    rlimit limited = saved;
    limited.rlim_cur = c.file_size_limit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    // The limit and the signal handler are restored before the first ASSERT, because a failing one
    // returns at once and would leave the process limited for later tests.
    auto installed = install_from_zip(archive, dir(), "tool", 300 << 10);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(test::zipfx::read(dir() / "tool"), "old tool");
    // Lists the whole folder, so an archive or a temporary file under whatever name would be
    // caught.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"tool"}));
  }
}

// Without a size from the catalog, the free space of the disk (less a tenth,
// at most 1 GiB) still caps what an entry may declare.
TEST_F(ArchiveInstallTest, TheFreeSpaceCapsAnEntryWithoutACatalogSize) {
  const std::string payload = test::zipfx::random_bytes(256 << 10, 5);
  struct Case {
    uint64_t free_bytes;
    std::optional<std::string> error;
  };
  // The reserve is a tenth of the free space, rounded down. With 288358 free it is 28835, but the
  // entry would leave 26214, so it is refused. The third case has 291272 free: the reserve is
  // 29127 and 29128 would remain, which just fits.
  const Case cases[] = {
      {256 << 10,
       "Refusing archive entry 'bin/tool': its 262144 bytes would leave less than 26214 bytes "
       "free on its disk, which has 262144 free"},
      {(256 << 10) + 26214,
       "Refusing archive entry 'bin/tool': its 262144 bytes would leave less than 28835 bytes "
       "free on its disk, which has 288358 free"},
      {(256 << 10) * 10 / 9 + 1, std::nullopt},
      {uint64_t{20} << 30, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_bytes);
    // Without this, a file from an earlier case could pass for a fresh install or spoil the check
    // for an empty folder.
    fs::remove(dir() / "tool");
    const fs::path archive = dir() / "tool.zip";
    test::zipfx::write(archive,
                       test::zipfx::build_zip({test::zipfx::stored_entry("bin/tool", payload)}));
    // The free space is passed in, so the outcome does not depend on the disk the test runs on.
    auto installed = install_from_zip(archive, dir(), "tool", kNoLimit, c.free_bytes);
    EXPECT_FALSE(fs::exists(archive));
    if (!c.error) {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_TRUE(test::zipfx::read(*installed) == payload);
      continue;
    }
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error(), *c.error);
    EXPECT_TRUE(fs::is_empty(dir()));
  }
}

// A stand-in for the macOS disk-image tool: "attaching" unpacks the tar file
// that plays the image into the mount folder and logs the mount folder's
// mode; "detach" fails when the mount folder holds a file named "stuck".
class DiskImageTest : public ArchiveInstallTest {
 protected:
  // TMPDIR points to a folder of the test's own, so mount folders made there can be counted
  // afterwards. The folder is created before the variable names it.
  void SetUp() override {
    fs::create_directories(dir() / "tmp");
    env::set("TMPDIR", (dir() / "tmp").string());
    // Relies on the order of the tool's arguments: for attach the mount folder is the fourth and
    // the image the fifth, for detach the mount folder is the second. A "broken" file makes attach
    // fail after unpacking, so there is content to clean up.
    test::zipfx::write(script_, R"(#!/bin/sh
log="$(dirname "$0")/log"
case "$1" in
  attach)
    stat -c %a "$4" >> "$log"
    tar -xf "$5" -C "$4"
    [ -e "$4/broken" ] && exit 1
    exit 0 ;;
  detach)
    echo "detach $2" >> "$log"
    [ -e "$2/stuck" ] && exit 1
    exit 0 ;;
esac
)");
    // The tool starts the script by its path, so the owner needs the execute bit.
    fs::permissions(script_, fs::perms::owner_all);
  }
  // GoogleTest calls this after a failed ASSERT as well, so tests that change the environment need
  // no clean-up of their own.
  void TearDown() override { env::reset_for_tests(); }

  // Packs the files by names relative to a freshly emptied stage folder, so they unpack directly
  // under the mount folder and nothing from the previous image slips in.
  fs::path image(const std::vector<Member>& files) {
    const fs::path stage = dir() / "stage";
    fs::remove_all(stage);
    std::vector<std::string> args{"-cf", (dir() / "app.dmg").string()};
    for (const Member& m : files) {
      test::zipfx::write(stage / m.name, m.content);
      args.push_back(m.name);
    }
    test::zipfx::run_ok("tar", args, stage);
    return dir() / "app.dmg";
  }
  std::vector<fs::path> mount_dirs() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir() / "tmp")) out.push_back(e.path());
    return out;
  }

  // Members are initialised in order of declaration: dir() needs the base class's folder, and
  // tool_ needs script_, so these two must not be swapped. The script itself is not written until
  // SetUp.
  fs::path script_ = dir() / "fake-hdiutil";
  MountingDiskImageTool tool_{script_.string()};
};

TEST_F(DiskImageTest, InstallsFromAnImageAndCleansUp) {
  struct Case {
    std::vector<Member> files;
    std::optional<std::string> installed;  // content, or the error text
    std::optional<std::string> error;
    // True when detach fails: the mount folder must then survive, since clearing it could delete
    // files from an image that is still attached.
    bool mount_dir_left = false;
  };
  // A file named HandBrakeCLI is accepted when no "tool" is found. A failed attach gives the mount
  // error and still has its mount folder removed.
  const std::vector<Case> cases{
      {{{"App.app/Contents/MacOS/tool", "the tool"}, {"readme", "x"}}, "the tool"},
      {{{"bin/HandBrakeCLI", "fallback"}}, "fallback"},
      {{{"other", "x"}}, std::nullopt, "Could not find 'tool' inside the DMG"},
      {{{"broken", "x"}}, std::nullopt, "Failed to mount DMG"},
      // A detach that fails leaves the mounted files alone.
      {{{"tool", "kept"}, {"stuck", ""}}, "kept", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front().name);
    const fs::path img = image(c.files);
    auto installed = install_from_disk_image(img, dir(), "tool", kNoLimit, tool_);
    if (c.error) {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), *c.error);
      EXPECT_FALSE(fs::exists(img));
    } else {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(test::zipfx::read(*installed), *c.installed);
      EXPECT_EQ(mode_of(*installed) & 0755, 0755u);
      EXPECT_FALSE(fs::exists(img));
    }
    const auto left = mount_dirs();
    ASSERT_EQ(left.size(), c.mount_dir_left ? 1u : 0u);
    for (const auto& m : left) {
      EXPECT_TRUE(fs::exists(m / "stuck"));
      // Removed by hand so that the next case starts its count from zero.
      fs::remove_all(m);
    }
    fs::remove(img);
  }
  // Every mount folder was private to its install.
  const std::string log = test::zipfx::read(dir() / "log");
  EXPECT_EQ(log.find("755"), std::string::npos) << log;
  EXPECT_NE(log.find("700"), std::string::npos) << log;
}

TEST_F(DiskImageTest, ExtractsImagesWith7Zip) {
  // 7-Zip reads many image formats; a tar stands in for a disk image here.
  test::zipfx::write(dir() / "stage/Tool.app/tool", "from 7zz");
  test::zipfx::run_ok("tar", {"-cf", (dir() / "app.img").string(), "Tool.app"}, dir() / "stage");
  auto installed = install_from_disk_image(dir() / "app.img", dir(), "tool", kNoLimit,
                                           ExtractingDiskImageTool());
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(test::zipfx::read(*installed), "from 7zz");
  EXPECT_TRUE(mount_dirs().empty());

  // An image whose files hold more than allowed is refused before anything
  // is unpacked, and goes.
  test::zipfx::write(dir() / "stage/Tool.app/docs", std::string(4096, 'd'));
  test::zipfx::run_ok("tar", {"-cf", (dir() / "app.img").string(), "Tool.app"}, dir() / "stage");
  // Clears the result of the first install, so that the check below can tell whether the refused
  // image installed anything.
  fs::remove(dir() / "tool");
  // The files add up to 8 + 4096 = 4104 bytes, one more than allowed. The sum over the whole image
  // counts, not the size of "tool" alone.
  installed =
      install_from_disk_image(dir() / "app.img", dir(), "tool", 4103, ExtractingDiskImageTool());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(),
            "Refusing disk image: its files hold 4104 bytes, more than the 4103 allowed");
  EXPECT_FALSE(fs::exists(dir() / "tool"));
  EXPECT_FALSE(fs::exists(dir() / "app.img"));
  EXPECT_TRUE(mount_dirs().empty());

  // Without 7-Zip the error names it, and the image goes all the same (an
  // install downloads it afresh).
  test::zipfx::run_ok("tar", {"-cf", (dir() / "app.img").string(), "Tool.app"}, dir() / "stage");
  fs::create_directories(dir() / "empty-bin");
  // An empty folder as PATH hides 7zz. This comes after the image is packed, because tar is also
  // started by name.
  env::set("PATH", (dir() / "empty-bin").string());
  installed = install_from_disk_image(dir() / "app.img", dir(), "tool", kNoLimit,
                                      ExtractingDiskImageTool());
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(),
            "7-Zip (7zz) is needed to unpack disk images; install the 7zip package");
  EXPECT_FALSE(fs::exists(dir() / "app.img"));
  EXPECT_TRUE(mount_dirs().empty());
}

// The link "a/loop" leads back to the root, so a search that followed links would go round in
// circles. The folder "tool" lies nearer the top than the real file and must not end the search.
TEST_F(ArchiveInstallTest, FindBinaryInDirSearchesDepthFirstAndSkipsLinks) {
  test::zipfx::write(dir() / "a/b/tool", "deep");
  fs::create_directories(dir() / "tool");  // a folder is never a hit
  fs::create_directory_symlink(dir(), dir() / "a/loop");
  fs::create_directories(dir() / "l");
  fs::create_symlink(dir() / "a/b/tool", dir() / "l/tool");  // nor is a link
  EXPECT_EQ(find_binary_in_dir(dir(), "tool"), dir() / "a/b/tool");
  EXPECT_EQ(find_binary_in_dir(dir(), "missing"), std::nullopt);
  // A folder that does not exist gives no result rather than an error.
  EXPECT_EQ(find_binary_in_dir(dir() / "nowhere", "tool"), std::nullopt);
}

}  // namespace
}  // namespace corvane::models
