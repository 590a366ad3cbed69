// The asset embedding tool, run as the build runs it, and the interface
// embedded into this test program by the build.
#include "common/files.hpp"
#include "common/process.hpp"
#include "services/desktop/assets.hpp"
#include "services/desktop/embedded.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

// Runs the built tool and returns its exit code and output. If it cannot be started, that is
// recorded as a failure and the result has exit code -1, so a caller can still read it.
process::Result run_tool(const std::vector<std::string>& args) {
  auto result = process::run({.program = CORVANE_EMBED_TOOL_PATH, .args = args});
  EXPECT_TRUE(result.has_value()) << result.error();
  return result ? std::move(*result) : process::Result{.exit_code = -1};
}

// Creates the missing parent folders first. A failed ASSERT returns from this helper only, not
// from the test.
void write(const fs::path& path, std::string_view content) {
  ASSERT_TRUE(files::create_dirs(path.parent_path()));
  ASSERT_TRUE(files::write_atomic(path, content));
}

std::string read(const fs::path& path) {
  auto content = files::read(path);
  EXPECT_TRUE(content.has_value()) << path << ": " << content.error();
  return content.value_or("");
}

// `compressed` decompressed the way the page service does it.
std::string decompress(const std::string& compressed) {
  // The asset only points into `compressed`, which has to stay alive during the lookup; the text
  // returned is a copy.
  const EmbeddedAsset asset{
      "/blob", {reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()}};
  // A table of one entry under a made-up path is enough to send any blob through the lookup.
  const auto bytes = asset_bytes(std::span(&asset, 1), "/blob");
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

// Runs the tool twice on the same input. The first run is checked by its content, the second by
// the files' times, as an unneeded rewrite would make them look changed to the build.
TEST(EmbedTool, CompressesEveryFileAndRewritesNothingWhenUnchanged) {
  test::TempDir tmp;
  const fs::path dist = tmp.path() / "dist";
  const fs::path out = tmp.path() / "out";
  const std::string index = "<!doctype html><title>app</title>";
  const std::string app = "console.log('app');";
  write(dist / "index.html", index);
  write(dist / "assets" / "app.js", app);

  ASSERT_EQ(run_tool({dist.string(), out.string()}).exit_code, 0);

  // Request paths sort "/assets/app.js" before "/index.html".
  const fs::path blob0 = out / "blobs" / "0.br";
  const fs::path blob1 = out / "blobs" / "1.br";
  const std::string assembly = read(out / "embedded_assets.S");
  EXPECT_NE(assembly.find(".incbin \"" + blob0.string() + "\""), std::string::npos) << assembly;
  EXPECT_NE(assembly.find(".incbin \"" + blob1.string() + "\""), std::string::npos) << assembly;
  EXPECT_EQ(decompress(read(blob0)), app);
  EXPECT_EQ(decompress(read(blob1)), index);

  const std::vector<fs::path> outputs{out / "embedded_assets.S", out / "embedded_assets.cpp", blob0,
                                      blob1};
  // An hour back, so that a rewrite gives a clearly different time even where file times are
  // coarse.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : outputs) fs::last_write_time(p, old_time);

  ASSERT_EQ(run_tool({dist.string(), out.string()}).exit_code, 0);
  for (const auto& p : outputs) EXPECT_EQ(fs::last_write_time(p), old_time) << p;
}

TEST(EmbedTool, RefusesAFolderWithoutAnEntryDocument) {
  test::TempDir tmp;
  // The other case's folder, "missing", is deliberately not created.
  write(tmp.path() / "no-index" / "app.js", "1");
  const struct {
    const char* dist;
    const char* complaint;
  } cases[] = {{"missing", "is not a folder"}, {"no-index", "has no index.html"}};
  for (const auto& c : cases) {
    const auto result = run_tool({(tmp.path() / c.dist).string(), (tmp.path() / "out").string()});
    EXPECT_NE(result.exit_code, 0) << c.dist;
    EXPECT_NE(result.stderr_bytes.find(c.complaint), std::string::npos) << result.stderr_bytes;
    // A refusal has to come before any output is made. Both cases share this path, so a folder
    // left by the first would fail the second as well.
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));
  }
}

// Goes through the table linked into this program: "/" has to resolve to the entry document, and
// the body has to come back decompressed, down to its final newline.
TEST(EmbeddedAssets, ServesTheFixtureInterface) {
  const auto page = serve_page(embedded_assets(), "/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(std::string(page->body.begin(), page->body.end()),
            "<!doctype html><title>fixture</title>\n");

  const auto script = serve_page(embedded_assets(), "/assets/app.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->content_type, "text/javascript");
}

}  // namespace
}  // namespace corvane::desktop
