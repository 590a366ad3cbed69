/*
 * Checks the catalog and model commands against a local HTTP server whose replies the test sets,
 * first through an in-process host and then through the headless driver as a child process. The
 * server's address reaches the commands through CATALOG_API_BASE_URL: the fixture sets it for the
 * host, and the driver gets its own value with each run. One catalog text and one expected answer
 * serve both routes, so the two must agree on how records are normalized and sorted.
 */
#include "common/env.hpp"
#include "services/models/catalog_server.hpp"
#include "support/invoke_driver.hpp"
#include "support/test_host.hpp"
#include "support/unconfigured.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

namespace corvane {
namespace {

// Two records, one in each key spelling, sent out of order.
const char* const kCatalog =
    R"([{"model_id":"zeta","model_name":"Zeta","type":"tool","category":"c","developer":"d",)"
    R"("description":"x","hf_repo":"h","license":"l","min_ram_gb":1,"recommended_ram_gb":2,)"
    R"("apple_silicon_optimized":false,"quants":[],"unknown":{"a":1}},)"
    R"({"modelId":"alpha","modelName":"Alpha","category":"c","developer":"d","description":"x",)"
    R"("hfRepo":"h","license":"l","minRamGb":1,"recommendedRamGb":2,)"
    R"("appleSiliconOptimized":true,"executor":{"quick-run":{}},"quants":[]}])";

// The answer of models_fetch_catalog for kCatalog: camelCase, every key,
// keys in ascending order, records by model id.
const char* const kAnswer =
    R"([{"appleSiliconOptimized":true,"category":"c","description":"x","developer":"d",)"
    R"("executor":{"argsTemplate":[],"binaryName":null,"companionModelIds":[],)"
    R"("conversionToolId":null,"defaultAction":{"argsTemplate":[],"outputExtension":null,)"
    R"("outputFormat":null},"detectArgs":[],"detectBinaryNames":[],"envName":null,)"
    R"("errorHints":{},"installHint":null,"outputFormat":null,"pythonModule":null,)"
    R"("requiresWavInput":false,"runVia":null,"runtimeToolId":null,"validateImport":null},)"
    R"("hfRepo":"h","kind":"model","latestVersion":null,"license":"l","minRamGb":1,)"
    R"("modelId":"alpha","modelName":"Alpha","officialUrl":null,"quants":[],)"
    R"("recommendedRamGb":2,"subTitle":null,"supportFileFormats":[],"tags":[],)"
    R"("targetUsers":[],"useCases":[]},)"
    R"({"appleSiliconOptimized":false,"category":"c","description":"x","developer":"d",)"
    R"("executor":null,"hfRepo":"h","kind":"tool","latestVersion":null,"license":"l",)"
    R"("minRamGb":1,"modelId":"zeta","modelName":"Zeta","officialUrl":null,"quants":[],)"
    R"("recommendedRamGb":2,"subTitle":null,"supportFileFormats":[],"tags":[],)"
    R"("targetUsers":[],"useCases":[]}])";

// The processor the system reports, as in "x86_64".
std::string machine() {
  utsname name{};
  // If the call fails the result is empty, and the expected platform text would then be just
  // "linux-".
  return ::uname(&name) == 0 ? name.machine : "";
}

class ModelsCatalogCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reply and the address are in place before a test body makes its first request.
    server_.catalog.body = kCatalog;
    env::set("CATALOG_API_BASE_URL", server_.base_url());
  }
  void TearDown() override { env::reset_for_tests(); }

  // Folds success and failure into one string, so a single table can hold both. The error text is
  // plain here, whereas the driver prints it as a quoted JSON string.
  std::string answer(std::string name, std::string_view args = "{}") {
    auto a = host_.call_json(std::move(name), args);
    return a ? "OK " + json::dump_compact(*a) : "ERR " + a.error();
  }

  test::CatalogServer server_;
  test::TestHost host_;
};

TEST_F(ModelsCatalogCommandsTest, Answers) {
  // The two bodies are answered differently: the readme text becomes a JSON string, while the
  // manifest is parsed and handed on as JSON.
  server_.readme.body = "# Read me";
  server_.manifest.body = R"({"actions":[]})";
  // The input struct may come as an object, where the unknown key x is ignored, or as an array of
  // its fields in order, so ["m"] stands for modelId "m" and [] is one element short. For the
  // catalog, zeta is sent before alpha and comes back after it, with both key spellings turned
  // into camel case and absent fields filled in.
  struct Case {
    const char* name;
    const char* args;
    std::string answer;
  } cases[] = {
      {"models_platform", "{}", "OK \"linux-" + machine() + "\""},
      {"models_fetch_catalog", "{}", std::string("OK ") + kAnswer},
      {"models_read_executor_readme", R"({"executorId":"tool"})", R"(OK "# Read me")"},
      {"catalog_fetch_model_manifest", R"({"input":{"modelId":"m","x":1}})",
       R"(OK {"actions":[]})"},
      {"catalog_fetch_model_manifest", R"({"input":["m"]})", R"(OK {"actions":[]})"},
      {"catalog_fetch_model_manifest", R"({"input":[]})",
       "ERR invalid args `input` for command `catalog_fetch_model_manifest`: invalid length 0, "
       "expected struct CatalogFetchModelManifestInput with 1 element"},
      {"models_read_executor_readme", "{}",
       "ERR " + commands::missing_key_text("models_read_executor_readme", "executorId")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.answer) << c.name;

  // A manifest of null is a valid answer and not an error.
  server_.manifest.body = "null";
  EXPECT_EQ(answer("catalog_fetch_model_manifest", R"({"input":{"modelId":"m"}})"), "OK null");
  // The status is changed on the running server, so the same host now sees the failure; the
  // message carries the code, its reason phrase and the full address.
  server_.catalog.status = 404;
  EXPECT_EQ(answer("models_fetch_catalog"),
            "ERR Catalog HTTP 404 Not Found for " + server_.base_url() + "/api/catalog");
}

// The headless driver, as a separate process, with the service up and down.
TEST_F(ModelsCatalogCommandsTest, DriverFetchesTheCatalog) {
  // The address is laid over the child's environment only, so each run can use another one without
  // disturbing the fixture's setting.
  auto run = [](const std::string& base) {
    return test::run_invoke({"models_fetch_catalog"}, std::nullopt,
                            {{"CATALOG_API_BASE_URL", base}})
        .stdout_bytes;
  };
  // The slash at the end must not double up with the one in "/api/catalog".
  EXPECT_EQ(run(server_.base_url() + "/"), std::string("OK ") + kAnswer + "\n");
  const std::string down = test::unused_base_url();
  // When the request can't be sent at all, there is no HTTP status to report, so the message names
  // the address that was tried.
  EXPECT_EQ(run(down), "ERR \"Catalog request failed: error sending request for url (" + down +
                           "/api/catalog)\"\n");
  if (test::leave_catalog_unconfigured()) {
    EXPECT_EQ(run(""), "ERR \"catalog URL not configured\"\n");
  }
}

}  // namespace
}  // namespace corvane
