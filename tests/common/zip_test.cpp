/*
 * Reads archives built by other tools or byte by byte, and checks both what comes out and the
 * exact message when one is refused. The refusal tests start from a small archive and patch single
 * fields at offsets computed from the fixed zip record sizes. Each of them also reads the
 * unpatched archive, so a fixture that is broken from the start cannot pass as a correct refusal.
 * Contents go through the local extract helper, which turns the piecewise callback into one
 * string.
 */
#include "common/zip.hpp"

#include "support/temp_dir.hpp"
#include "support/zip_fixtures.hpp"

#include <gtest/gtest.h>

namespace corvane::zip {
namespace {

namespace fs = std::filesystem;
namespace fx = test::zipfx;

// Gathers the pieces handed to the callback. On failure only the error is returned, and the pieces
// already received are dropped.
std::expected<std::string, std::string> extract(const Archive& archive, size_t index,
                                                uint64_t max_size = uint64_t{1} << 30) {
  std::string out;
  auto ok = archive.extract(
      index,
      [&out](std::string_view piece) -> std::expected<void, std::string> {
        out.append(piece);
        return {};
      },
      max_size);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

TEST(ZipTest, Deflate64ReachesPast32KiB) {
  test::TempDir tmp;
  // Plain deflate can refer back at most 32 KiB and Deflate64 64 KiB, so a repeat one 40 KiB block
  // back is within reach of the latter only.
  const std::string payload = fx::far_repeats();
  fx::sevenzip_zip(tmp.path() / "a.zip", {{"data", payload}}, "Deflate64");
  auto archive = Archive::open(tmp.path() / "a.zip");
  ASSERT_TRUE(archive.has_value()) << archive.error();
  ASSERT_EQ(archive->entries().size(), 1u);
  const Entry& e = archive->entries()[0];
  EXPECT_EQ(e.method, kDeflate64);
  // Smaller than two of the four 40 KiB blocks: the coder matched them.
  EXPECT_LT(e.compressed_size, 80u * 1024);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both large strings.
  EXPECT_TRUE(extract(*archive, 0) == payload);
}

TEST(ZipTest, ReadsZip64AndArchivesWithAStubInFront) {
  test::TempDir tmp;
  const fs::path path = tmp.path() / "a.zip";
  fx::python_zip(path, {{"dir/", ""}, {"one", "first"}, {"two", std::string(5000, 'z')}},
                 "ZIP_DEFLATED", true);
  const std::string bytes = fx::read(path);
  // The 1000 bytes in front move every record, but the offsets stored in the archive still count
  // from its old start, so the reader has to find the shift itself.
  for (const std::string& data : {bytes, std::string(1000, '#') + bytes}) {
    auto archive = Archive::from_memory(data);
    ASSERT_TRUE(archive.has_value()) << archive.error();
    ASSERT_EQ(archive->entries().size(), 3u);
    EXPECT_EQ(archive->entries()[0].name, "dir/");
    EXPECT_TRUE(archive->entries()[0].is_directory());
    EXPECT_EQ(extract(*archive, 1), "first");
    EXPECT_EQ(extract(*archive, 2), std::string(5000, 'z'));
  }
}

TEST(ZipTest, RefusesDamagedAndOversizedEntries) {
  const std::string good = fx::build_zip({fx::stored_entry("a", "hello")});
  // Offsets into the archive: the entry's data, the central record's method.
  const size_t data = 30 + 1;
  // Counted from the end: 22 bytes of end record, then the only central record, 46 fixed bytes
  // plus the one-letter name. The method field starts 10 bytes into it.
  const size_t central_method = good.size() - 22 - 47 + 10;
  struct Case {
    const char* label;
    std::string bytes;
    uint64_t max_size;
    std::string error;
  };
  auto with = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  // Each case breaks one thing. Cutting 30 bytes removes the whole end record and the last 8 bytes
  // of the central one. Writing j over the h keeps the size right, so only the checksum can tell.
  // A first deflate byte of 0xff has 3 in its two type bits, which is the reserved block type.
  const Case cases[] = {
      {"not a zip", "just some text, long enough to search", 100,
       "invalid zip archive: no end of central directory record"},
      {"truncated", good.substr(0, good.size() - 30), 100,
       "invalid zip archive: no end of central directory record"},
      {"bad data", with(data, 'j'), 100, "invalid zip archive: CRC-32 mismatch in `a`"},
      {"over the cap", good, 4, "`a` holds 5 bytes, more than the 4 allowed"},
      {"unknown method", with(central_method, 99), 100,
       "unsupported zip archive: `a` uses compression method 99"},
      {"bad deflate data",
       fx::build_zip({{.name = "a", .method = 8, .compressed = "\xff\xff", .plain = "hello"}}), 100,
       "invalid zip archive: bad deflate data: invalid block type in `a`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = Archive::from_memory(c.bytes);
    // An archive may be refused on opening or only on extraction. Both errors land in one result,
    // so the table does not fix which step refuses.
    std::expected<std::string, std::string> result =
        archive ? extract(*archive, 0, c.max_size) : std::unexpected(archive.error());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
  auto archive = Archive::from_memory(good);
  ASSERT_TRUE(archive.has_value());
  EXPECT_EQ(extract(*archive, 0), "hello");
}

// Names are paths to callers, and each entry must own its bytes: a NUL would
// cut a name short, and records sharing data let a small archive expand the
// same bytes many times.
TEST(ZipTest, RefusesNulNamesAndSharedLocalRecords) {
  const std::string two =
      fx::build_zip({fx::stored_entry("a", "one"), fx::stored_entry("b", "two")});
  // The second central record's local header offset.
  const size_t second_offset = two.size() - 22 - 47 + 42;
  auto pointing_at = [&](uint32_t offset) {
    std::string s = two;
    std::string field;
    fx::put32(field, offset);
    s.replace(second_offset, 4, field);
    return s;
  };
  // Offset 0 is the header of `a` itself. Offset 32 is the second byte of its data: the header
  // takes 30 bytes and the name one, so "one" fills bytes 31 to 33.
  const struct {
    const char* label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"one local header", pointing_at(0),
       "invalid zip archive: `a` and `b` point at one local header"},
      {"inside the data of another", pointing_at(30 + 1 + 1),
       "invalid zip archive: the data of `a` overlaps `b`"},
      {"NUL in a name", fx::build_zip({fx::stored_entry(std::string("a\0b", 3), "x")}),
       "invalid zip archive: the name `a\\0b` holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = Archive::from_memory(c.bytes);
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(archive.error(), c.error);
  }
  auto archive = Archive::from_memory(two);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  EXPECT_EQ(extract(*archive, 1), "two");
}

}  // namespace
}  // namespace corvane::zip
