/*
 * Tests the catalog client against an HTTP server on loopback: which targets it requests, how it
 * reads the replies, and the exact text of its errors. The fixture points CATALOG_API_BASE_URL at
 * its own server; a test sets a reply there, calls the client, then checks the result or the
 * targets the server recorded. Tests also change the setting between calls, as the client picks up
 * the new value on its next call. The expected errors tell apart a missing setting, an unusable
 * address, a refused connection, an HTTP status, a body cut short and bad JSON.
 */
#include "services/models/catalog_client.hpp"

#include "common/env.hpp"
#include "services/models/catalog_server.hpp"
#include "support/unconfigured.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::models {
namespace {

class CatalogClientTest : public ::testing::Test {
 protected:
  // server_ is a member, so it is already bound to its port when SetUp runs and base_url() holds
  // the real number.
  void SetUp() override { env::set("CATALOG_API_BASE_URL", server_.base_url()); }
  // Without the reset, a later test could be sent to the port of a server that is gone.
  void TearDown() override { env::reset_for_tests(); }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  test::CatalogServer server_;
};

// A catalog record with the given id and name, in one key spelling or the
// other, with keys no record names.
std::string record(const std::string& id, const std::string& name, bool snake) {
  if (snake) {
    return R"({"model_id":")" + id + R"(","model_name":")" + name +
           R"(","category":"c","developer":"d","description":"x","hf_repo":"h","license":"l",)"
           R"("min_ram_gb":1,"recommended_ram_gb":2,"apple_silicon_optimized":false,"quants":[],)"
           R"("popularity":{"rank":3}})";
  }
  return R"({"modelId":")" + id + R"(","modelName":")" + name +
         R"(","category":"c","developer":"d","description":"x","hfRepo":"h","license":"l",)"
         R"("minRamGb":1,"recommendedRamGb":2,"appleSiliconOptimized":false,"quants":[],)"
         R"("beta":null})";
}

TEST_F(CatalogClientTest, BaseUrlIsCleanedBeforeUse) {
  // Blanks and trailing slashes never reach the request.
  env::set("CATALOG_API_BASE_URL", "  " + server_.base_url() + "//  ");
  ASSERT_TRUE(fetch_catalog());
  EXPECT_EQ(executor_readme_http_url("x"), url("/api/readme/x"));
  // One target although two functions ran: executor_readme_http_url builds an address and sends
  // nothing.
  EXPECT_EQ(server_.targets(), std::vector<std::string>{"/api/catalog"});
}

TEST_F(CatalogClientTest, NotConfigured) {
  if (!test::leave_catalog_unconfigured()) GTEST_SKIP() << "this build names a catalog service";
  EXPECT_EQ(fetch_catalog().error(), "catalog URL not configured");
  EXPECT_EQ(executor_readme_http_url("x"), std::nullopt);
  // What a user reads names the setting, not files of the program's sources.
  const std::string no_service =
      "No model catalog is configured. Set CATALOG_API_BASE_URL to the address of the catalog "
      "service.";
  EXPECT_EQ(read_executor_readme("x").error(), no_service);
  EXPECT_EQ(fetch_model_manifest_json("x").error(), no_service);
  // server_ is up during the whole test, so an empty list shows that the calls above failed before
  // sending a request.
  EXPECT_TRUE(server_.targets().empty());
}

TEST_F(CatalogClientTest, CatalogIsSortedAndKeepsReadableRecords) {
  // Seven elements go in and five come out: the record without a category and the bare 42 are
  // dropped without failing the rest. Ids sort by byte value, which puts "B" (0x42) before "a"
  // (0x61), and the two records with id "b" keep their order of arrival, b1 before b2.
  server_.catalog.body = "[" + record("b", "b1", false) + "," + record("B", "B", true) + "," +
                         R"({"modelId":"broken","modelName":"no category"},)" +
                         record("a", "a", true) + ",42," + record("b", "b2", true) + "," +
                         record("ab", "ab", false) + "]";
  auto catalog = fetch_catalog();
  ASSERT_TRUE(catalog) << catalog.error();
  std::vector<std::string> seen;
  for (const auto& m : *catalog) seen.push_back(m.model_id + ":" + m.model_name);
  EXPECT_EQ(seen, (std::vector<std::string>{"B:B", "a:a", "ab:ab", "b:b1", "b:b2"}));
}

TEST_F(CatalogClientTest, CatalogFailures) {
  const std::string catalog_url = url("/api/catalog");
  // The status is judged before the body: 404 fails even with a valid "[]", while 299 still counts
  // as success. In the truncated case the server announces 106 bytes, sends 6 and hangs up, so the
  // error speaks of the body and not of decoding.
  struct Case {
    test::CatalogServer::Reply reply;
    std::string error;  // empty: an empty catalog
  } cases[] = {
      {{.body = "[]"}, ""},
      {{.body = " [ ] \n"}, ""},
      {{.status = 404, .body = "[]"}, "Catalog HTTP 404 Not Found for " + catalog_url},
      {{.status = 503, .body = "down"}, "Catalog HTTP 503 Service Unavailable for " + catalog_url},
      {{.status = 299, .body = "[]"}, ""},
      {{.status = 599, .body = ""}, "Catalog HTTP 599 <unknown status code> for " + catalog_url},
      {{.body = "{}"}, "Invalid catalog JSON: error decoding response body"},
      {{.body = "[] []"}, "Invalid catalog JSON: error decoding response body"},
      {{.body = ""}, "Invalid catalog JSON: error decoding response body"},
      {{.body = "[1,2,3", .truncate = true},
       "Invalid catalog JSON: request or response body error"},
  };
  for (const auto& c : cases) {
    server_.catalog = c.reply;
    auto catalog = fetch_catalog();
    if (c.error.empty()) {
      ASSERT_TRUE(catalog) << c.reply.body << " -> " << catalog.error();
      EXPECT_TRUE(catalog->empty());
    } else {
      ASSERT_FALSE(catalog) << c.reply.body;
      EXPECT_EQ(catalog.error(), c.error);
    }
  }
}

TEST_F(CatalogClientTest, NothingListening) {
  const std::string base = test::unused_base_url();
  env::set("CATALOG_API_BASE_URL", base);
  EXPECT_EQ(fetch_catalog().error(),
            "Catalog request failed: error sending request for url (" + base + "/api/catalog)");
  EXPECT_EQ(read_executor_readme("x").error(),
            "README request failed: error sending request for url (" + base + "/api/readme/x)");
  EXPECT_EQ(fetch_model_manifest_json("x").error(),
            "Manifest request failed: error sending request for url (" + base + "/api/manifest/x)");

  // This text cannot be parsed as an address, so the error has none to show. The ftp address below
  // does parse and is refused for its scheme, so its error names the full URL.
  env::set("CATALOG_API_BASE_URL", "not a url");
  EXPECT_EQ(fetch_catalog().error(), "Catalog request failed: builder error");
  env::set("CATALOG_API_BASE_URL", "ftp://h");
  EXPECT_EQ(fetch_catalog().error(),
            "Catalog request failed: builder error for url (ftp://h/api/catalog)");
}

TEST_F(CatalogClientTest, ReadmeRequests) {
  server_.readme = {.body = "# Tool\n\nUsage: \xe2\x80\xa6", .content_type = "text/markdown"};
  // The slash in the id must be sent as %2F; left as it is, it would split the id into two path
  // segments.
  auto text = read_executor_readme("a b/c");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "# Tool\n\nUsage: \u2026");
  EXPECT_EQ(executor_readme_http_url("é~x_y.z-0"), url("/api/readme/%C3%A9~x_y.z-0"));

  server_.readme = {.body = "caf\xe9", .content_type = "text/plain; charset=ISO-8859-1"};
  // The lone byte 0xE9 is no valid UTF-8. It becomes "é" because the charset in the content type
  // decides how the body is decoded.
  EXPECT_EQ(read_executor_readme("é").value(), "caf\u00e9");
  server_.readme = {.body = "", .content_type = "text/plain"};
  EXPECT_EQ(read_executor_readme("x").value(), "");
  EXPECT_EQ(server_.targets(), (std::vector<std::string>{"/api/readme/a%20b%2Fc",
                                                         "/api/readme/%C3%A9", "/api/readme/x"}));

  server_.readme = {.status = 500, .body = "boom"};
  EXPECT_EQ(read_executor_readme("a b").error(),
            "README HTTP 500 Internal Server Error for " + url("/api/readme/a%20b"));
  server_.readme = {.body = "partial", .truncate = true};
  // A body that breaks off is reported with the id as the caller gave it, whereas the status error
  // above carries the encoded URL.
  EXPECT_EQ(read_executor_readme("a b").error(),
            "Failed to read README body for a b: request or response body error");
}

TEST_F(CatalogClientTest, ManifestRequests) {
  // A manifest may be any JSON value, so `null` and `7` are answers too. Text after the value is
  // an error, and object members come out sorted by key: actions, b, a is written as a, actions,
  // b.
  struct Case {
    test::CatalogServer::Reply reply;
    std::string answer;  // compact JSON; empty when `error` is expected
    std::string error;
  } cases[] = {
      {{.body = R"({"actions":[{"id":"run"}],"b":1,"a":2})"},
       R"({"a":2,"actions":[{"id":"run"}],"b":1})",
       ""},
      {{.body = "null"}, "null", ""},
      {{.body = " 7 "}, "7", ""},
      {{.body = R"({"a":1} word)"}, "", "Invalid manifest JSON: error decoding response body"},
      {{.body = ""}, "", "Invalid manifest JSON: error decoding response body"},
      {{.body = R"({"a":)", .truncate = true},
       "",
       "Invalid manifest JSON: request or response body error"},
      {{.status = 404, .body = "{}"},
       "",
       "Manifest HTTP 404 Not Found for " + url("/api/manifest/m%2F1") +
           " — is the models site running?"},
  };
  for (const auto& c : cases) {
    server_.manifest = c.reply;
    auto value = fetch_model_manifest_json("m/1");
    if (c.error.empty()) {
      ASSERT_TRUE(value) << c.reply.body << " -> " << value.error();
      EXPECT_EQ(json::dump_compact(*value), c.answer);
    } else {
      ASSERT_FALSE(value) << c.reply.body;
      EXPECT_EQ(value.error(), c.error);
    }
  }
  server_.manifest = {.body = "{}"};
  // An empty id is not refused here: the request goes out with nothing after the last slash.
  ASSERT_TRUE(fetch_model_manifest_json(""));
  EXPECT_EQ(server_.targets().back(), "/api/manifest/");
}

}  // namespace
}  // namespace corvane::models
