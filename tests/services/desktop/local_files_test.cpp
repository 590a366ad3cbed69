/*
 * Checks the steps that turn a page's request for a local file into a response plan: decoding the
 * path, reading the Range header and choosing the content type. The fixture at the end runs them
 * together through plan_local_response on real files. A plan holds the status, headers, path and
 * the span to send, so the tests need no server.
 */
#include "services/desktop/local_files.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {
using namespace corvane;
using namespace corvane::desktop;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Decoding gives raw bytes, so "%FF" survives although it is not UTF-8. The check for an absolute
// path comes after decoding, which is why "%2Fetc%2Fhosts" is accepted. A decoded zero byte is
// refused.
TEST(LocalFiles, DecodesRequestPaths) {
  EXPECT_EQ(local_path_from_request("/home/u/a%20b.png"), "/home/u/a b.png");
  EXPECT_EQ(local_path_from_request("/d/%C3%A9t%C3%A9.jpg"), "/d/\xC3\xA9t\xC3\xA9.jpg");
  EXPECT_EQ(local_path_from_request("/d/%FF.bin"), "/d/\xFF.bin");
  EXPECT_EQ(local_path_from_request("%2Fetc%2Fhosts"), "/etc/hosts");
  EXPECT_EQ(local_path_from_request(""), std::nullopt);
  EXPECT_EQ(local_path_from_request("home/u/a.png"), std::nullopt);
  EXPECT_EQ(local_path_from_request("/home/a%00.png"), std::nullopt);
}

TEST(LocalFiles, ParsesRanges) {
  // There are three outcomes: a range, an error when the range cannot be met, and success without
  // a range, where the header is ignored.
  struct Case {
    std::string header;
    uint64_t size;
    std::optional<ByteRange> range;  // when satisfiable
    bool error = false;
  };
  // The end is included, so "0-9" has length 10. An end past the file is cut: "90-500" of 100
  // bytes gives 10 from 90, and a number too large for 64 bits is cut the same way. "-10" means
  // the last 10 bytes, and "-500" the whole file. A start at or past the size is an error, as is
  // any range of an empty file. Several ranges, other units, reversed ends and malformed numbers
  // are ignored.
  const Case cases[] = {
      {"", 100, std::nullopt},
      {"bytes=0-9", 100, ByteRange{0, 10}},
      {"bytes=10-10", 100, ByteRange{10, 1}},
      {"bytes=90-500", 100, ByteRange{90, 10}},
      {"bytes=95-", 100, ByteRange{95, 5}},
      {"bytes=-10", 100, ByteRange{90, 10}},
      {"bytes=-500", 100, ByteRange{0, 100}},
      {"bytes=0-99999999999999999999999", 100, ByteRange{0, 100}},
      {"bytes=100-", 100, std::nullopt, true},
      {"bytes=100-200", 100, std::nullopt, true},
      {"bytes=-0", 100, std::nullopt, true},
      {"bytes=0-", 0, std::nullopt, true},
      {"bytes=-5", 0, std::nullopt, true},
      {"bytes=0-1,5-6", 100, std::nullopt},
      {"items=0-9", 100, std::nullopt},
      {"bytes=a-9", 100, std::nullopt},
      {"bytes=5-x", 100, std::nullopt},
      {"bytes=9-5", 100, std::nullopt},
      {"bytes=-", 100, std::nullopt},
      {"bytes=+1-5", 100, std::nullopt},
      {"bytes=10", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_range(c.header, c.size);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.header;
      EXPECT_EQ(parsed.error(), "range not satisfiable");
      continue;
    }
    ASSERT_TRUE(parsed) << c.header << ": " << parsed.error();
    // Checked before the values, as an ignored header has no range to read.
    ASSERT_EQ(parsed->has_value(), c.range.has_value()) << c.header;
    if (c.range) {
      EXPECT_EQ((*parsed)->start, c.range->start) << c.header;
      EXPECT_EQ((*parsed)->length, c.range->length) << c.header;
    }
  }
}

TEST(LocalFiles, ContentTypesByExtension) {
  // The type comes from what follows the last dot of the last path component, in either case.
  // "/a.png/b" has no extension there, while "/a/.png" counts as a PNG, unlike with
  // std::filesystem's extension().
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b.png", "image/png"},
      {"/a/b.JPG", "image/jpeg"},
      {"/a/b.jpeg", "image/jpeg"},
      {"/a/b.svg", "image/svg+xml"},
      {"/a/b.TIFF", "image/tiff"},
      {"/a/b.mp3", "audio/mpeg"},
      {"/a/b.opus", "audio/ogg"},
      {"/a/b.weba", "audio/webm"},
      {"/a/b.m4a", "audio/mp4"},
      {"/a/b.mov", "video/quicktime"},
      {"/a/b.mkv", "video/x-matroska"},
      {"/a/b.ogv", "video/ogg"},
      {"/a/b.pdf", "application/pdf"},
      {"/a/b.md", "text/plain"},
      {"/a/b.json", "application/json"},
      {"/a/b.html", "text/html"},
      {"/a/b.exe", "application/octet-stream"},
      {"/a/png", "application/octet-stream"},
      {"/a.png/b", "application/octet-stream"},
      {"/a/.png", "image/png"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(local_content_type(path), type) << path;
}

// Gives each test a new folder with two files of known length: 10 bytes at the top and 6 inside a
// dot folder.
class LocalFilesPlan : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.path() / ".cache");
    ASSERT_TRUE(files::write_atomic(dir_.path() / "my photo.png", "0123456789"));
    ASSERT_TRUE(files::write_atomic(dir_.path() / ".cache" / "clip.mp4", "abcdef"));
  }
  // Adds the name as given, so the caller has to percent-encode it.
  std::string request(std::string_view encoded_name) const {
    return dir_.path().string() + "/" + std::string(encoded_name);
  }

  test::TempDir dir_;
};

TEST_F(LocalFilesPlan, AnswersWholeFilesAndRanges) {
  const auto photo = (dir_.path() / "my photo.png").string();
  struct Case {
    std::string range;
    int status;
    uint64_t offset, length;
    Headers headers;
  };
  const Case cases[] = {
      {"",
       200,
       0,
       10,
       {{"Content-Type", "image/png"}, {"Content-Length", "10"}, {"Accept-Ranges", "bytes"}}},
      {"bytes=0-3",
       206,
       0,
       4,
       {{"Content-Type", "image/png"},
        {"Content-Length", "4"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range", "bytes 0-3/10"}}},
      {"bytes=7-",
       206,
       7,
       3,
       {{"Content-Type", "image/png"},
        {"Content-Length", "3"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range", "bytes 7-9/10"}}},
      {"bytes=-2",
       206,
       8,
       2,
       {{"Content-Type", "image/png"},
        {"Content-Length", "2"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range", "bytes 8-9/10"}}},
      {"bytes=10-", 416, 0, 0, {{"Content-Range", "bytes */10"}, {"Content-Length", "0"}}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_local_response(request("my%20photo.png"), c.range);
    EXPECT_EQ(plan.status, c.status) << c.range;
    EXPECT_EQ(plan.headers, c.headers) << c.range;
    EXPECT_EQ(plan.offset, c.offset) << c.range;
    EXPECT_EQ(plan.length, c.length) << c.range;
    // A 416 plan names no file, so there is nothing to open for it.
    EXPECT_EQ(plan.path, c.status == 416 ? std::string() : photo) << c.range;
  }
}

TEST_F(LocalFilesPlan, ServesFilesInsideDotFolders) {
  const auto plan = plan_local_response(request(".cache/clip.mp4"), "");
  EXPECT_EQ(plan.status, 200);
  EXPECT_EQ(plan.path, (dir_.path() / ".cache" / "clip.mp4").string());
  EXPECT_EQ(plan.headers, (Headers{{"Content-Type", "video/mp4"},
                                   {"Content-Length", "6"},
                                   {"Accept-Ranges", "bytes"}}));
}

TEST_F(LocalFilesPlan, MissingFilesFoldersAndBadPathsAre404) {
  // A missing file, a folder, a zero byte in the name and a relative path. Each comes with a valid
  // range, which must not turn the 404 into a 206 or a 416.
  for (const auto& path :
       {request("missing.png"), request(".cache"), request("a%00b"), std::string("relative.png")}) {
    const auto plan = plan_local_response(path, "bytes=0-1");
    EXPECT_EQ(plan.status, 404) << path;
    EXPECT_TRUE(plan.headers.empty()) << path;
    EXPECT_EQ(plan.length, 0u) << path;
  }
}

}  // namespace
