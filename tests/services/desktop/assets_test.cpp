// The page service over a table of brotli-compressed files.
#include "services/desktop/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace corvane::desktop {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// size goes in as the capacity of the buffer and comes back as the number of bytes written, so the
// resize cuts off the unused tail.
std::vector<uint8_t> brotli(std::string_view s) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()));
  size_t size = out.size();
  const bool ok = BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
      reinterpret_cast<const uint8_t*>(s.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

const std::vector<uint8_t> kCorrupt = bytes_of("this is not a brotli stream");

// Owns the compressed bytes its assets point into.
class Table {
 public:
  Table(std::initializer_list<std::pair<std::string, std::vector<uint8_t>>> files) : files_(files) {
    // Walks the member, not the parameter: the list's own strings and vectors are gone once the
    // constructor's caller is done, and assets_ must not point into them.
    for (const auto& [path, compressed] : files_) assets_.push_back({path, compressed});
  }
  // A copy's assets_ would still point into the files_ of the table it came from. Deleting the
  // copy also leaves the class without a move.
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files_;
  std::vector<EmbeddedAsset> assets_;
};

constexpr std::string_view kIndex = "<!doctype html><title>home</title>";
const std::string kReplacementChar = "\xEF\xBF\xBD";

// Built on first use and kept until the program ends, so the spans handed out stay valid across
// tests.
const Table& site() {
  static const Table table{
      {"/index.html", brotli(kIndex)},
      {"/assets/app.js", brotli("export const app = 1;")},
      {"/assets/pdf.worker.min-x.mjs", brotli("self.onmessage = () => {};")},
      {"/docs.html", brotli("<p>docs</p>")},
      {"/guide/index.html", brotli("<p>guide</p>")},
      {"/assets/a b.css", brotli("body { margin: 0 }")},
      {"/x" + kReplacementChar + ".txt", brotli("odd name")},
      {"/assets/bad.js", kCorrupt},
  };
  return table;
}

// request is the path as a browser sends it, percent-escapes included; served is the exact key in
// the table that must answer it.
struct PageCase {
  std::string request;
  std::string served;
  std::string content_type;
};
// Names the case by its input in test listings.
void PrintTo(const PageCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.request);
}

class AssetsServePage : public testing::TestWithParam<PageCase> {};

TEST_P(AssetsServePage, ServesTheExpectedFile) {
  const auto& c = GetParam();
  const auto page = serve_page(site().assets(), c.request);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->path, c.served);
  EXPECT_EQ(page->content_type, c.content_type);
  // asset_bytes gives an optional, so this also fails if the expected key has no readable bytes.
  EXPECT_EQ(page->body, asset_bytes(site().assets(), c.served));
}

// The order of attempts shows in the cases: an exact key, then the path with .html added (/docs),
// then index.html in the folder (/guide/), and last the entry document. Escapes are decoded first,
// and a byte that is not valid UTF-8 becomes U+FFFD, so /x%FF.txt finds the oddly named file. An
// asset that is present but does not decompress counts as not found and also ends at /index.html.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetsServePage,
    testing::Values(PageCase{"/", "/index.html", "text/html"},
                    PageCase{"", "/index.html", "text/html"},
                    PageCase{"/assets/app.js", "/assets/app.js", "text/javascript"},
                    PageCase{"/assets/pdf.worker.min-x.mjs", "/assets/pdf.worker.min-x.mjs",
                             "text/javascript"},
                    PageCase{"/nothing/here", "/index.html", "text/html"},
                    PageCase{"/docs", "/docs.html", "text/html"},
                    PageCase{"/guide/", "/guide/index.html", "text/html"},
                    PageCase{"/assets/a%20b.css", "/assets/a b.css", "text/css"},
                    PageCase{"/x%FF.txt", "/x" + kReplacementChar + ".txt", "text/plain"},
                    PageCase{"/assets/bad.js", "/index.html", "text/html"}));

// The entry document is the last resort, so once it is corrupt there is nothing left to serve,
// even though /app.js is intact.
TEST(AssetsServePageFailure, NothingWhenTheEntryDocumentDoesNotDecompress) {
  const Table table{{"/index.html", kCorrupt}, {"/app.js", brotli("1")}};
  EXPECT_FALSE(serve_page(table.assets(), "/").has_value());
  EXPECT_FALSE(serve_page(table.assets(), "/missing").has_value());
}

TEST(AssetsBytes, ExactKeysAndWholeStreamsOnly) {
  // The text is long so that a decoder could already have produced much of it before it meets the
  // missing end. Such a partial result must not be handed out.
  auto truncated = brotli(std::string(10000, 'x') + "tail of a longer document");
  truncated.resize(truncated.size() - 2);
  const Table table{{"/index.html", brotli(kIndex)}, {"/cut.js", truncated}, {"/bad.js", kCorrupt}};

  EXPECT_EQ(asset_bytes(table.assets(), "/index.html"), bytes_of(kIndex));
  // Unlike serve_page, asset_bytes adds neither a slash nor an extension and has no fallback.
  EXPECT_FALSE(asset_bytes(table.assets(), "index.html").has_value());
  EXPECT_FALSE(asset_bytes(table.assets(), "/index").has_value());
  EXPECT_FALSE(asset_bytes(table.assets(), "/cut.js").has_value());
  EXPECT_FALSE(asset_bytes(table.assets(), "/bad.js").has_value());
}

TEST(AssetsContentType, ByNameThenByContent) {
  // The explicit length is needed because the data holds NUL bytes; without it the string would
  // stop after the 8-byte signature.
  const std::string png{"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16};
  // A known extension decides even when the content is empty. Its case does not matter, and only
  // the last one counts, so x.js.map is JSON and not JavaScript. Otherwise the content is looked
  // at: HTML is recognised after leading white space and in either case, but only by a doctype or
  // html tag, so a lone <p> stays application/octet-stream.
  const struct {
    std::string_view path;
    std::string content;
    std::string_view type;
  } cases[] = {
      {"/assets/x.css", "", "text/css"},
      {"/assets/X.JSON", "", "application/json"},
      {"/assets/x.js.map", "", "application/json"},
      {"/fonts/f.woff2", "", "font/woff2"},
      {"/m.wasm", "", "application/wasm"},
      {"/favicon.ico", "", "image/x-icon"},
      {"/photo.jpeg", "", "image/jpeg"},
      {"/page", " \n<!DOCTYPE HTML><p>", "text/html"},
      {"/legacy", "<HTML><body>", "text/html"},
      {"/image", png, "image/png"},
      {"/data.bin", "<p>not a document</p>", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.path, bytes_of(c.content)), c.type) << c.path;
  }
}

}  // namespace
}  // namespace corvane::desktop
