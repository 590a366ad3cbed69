/*
 * Starts the loopback file server and fetches one file over HTTP: whole, in part, and through
 * addresses that must give an empty 404. The base address ends in the token, and the file's
 * absolute path is appended to it directly.
 */
#include "services/desktop/local_file_server.hpp"
#include "common/files.hpp"
#include "common/http.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace {

using corvane::desktop::LocalFileServer;
using corvane::test::TempDir;

TEST(LocalFileServer, ServesFilesWithRangesOnlyWithItsToken) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / ".corvane" / "a b");
  // The dot folder, the spaces and the "#" are there to test path handling.
  const auto file = dir.path() / ".corvane" / "a b" / "clip #1.txt";
  ASSERT_TRUE(corvane::files::write_atomic(file, "0123456789"));
  auto server = LocalFileServer::start("corvane-app://localhost");
  ASSERT_TRUE(server) << server.error();
  const std::string base = (*server)->base_url();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  std::string encoded;
  // Slashes stay as they are. A bare "#" would start a fragment, which is not part of the request,
  // and cut the path short.
  for (char c : file.string()) {
    if (c == ' ') {
      encoded += "%20";
    } else if (c == '#') {
      encoded += "%23";
    } else {
      encoded += c;
    }
  }
  corvane::http::Client client;

  auto whole = client.get(base + encoded);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->header("content-type"), "text/plain");
  EXPECT_EQ(whole->header("access-control-allow-origin"), "corvane-app://localhost");

  corvane::http::Request part;
  part.url = base + encoded;
  // Both ends are included, so 2-4 is three bytes.
  part.headers = {{"Range", "bytes=2-4"}};
  auto ranged = client.send(part);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->status, 206);
  EXPECT_EQ(ranged->body, "234");
  EXPECT_EQ(ranged->header("content-range"), "bytes 2-4/10");

  // Without the token, with another token, or for a missing file: nothing.
  const auto port_end = base.rfind('/');
  // The last slash of the base separates the port from the token, so this keeps the server and
  // changes the token alone.
  const std::string other_token = base.substr(0, port_end) + "/" + std::string(32, '0');
  for (const std::string& url :
       {base.substr(0, port_end) + encoded, other_token + encoded, base + encoded + ".missing"}) {
    auto r = client.get(url);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << url;
    EXPECT_TRUE(r->body.empty());
  }
}

}  // namespace
