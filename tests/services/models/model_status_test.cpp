/*
 * Runs the model commands through a test host and compares their answers with a known catalog and
 * a sandboxed store. SetUp publishes five catalog entries and puts two binaries into fixed
 * folders. A test then adds records or tools to make an id count as installed, so those writes and
 * changes to the catalog must come before the call that depends on them.
 */
#include "services/models/model_status.hpp"

#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane::models {
namespace {

using test::catalog_entry;
using test::write_tool;
namespace fs = std::filesystem;

class ModelStatusTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    const json::Value quant = {{"quantId", "q4"},
                               {"label", "Small"},
                               {"fileName", "m.gguf"},
                               {"fileSizeGb", 2},
                               {"downloadUrl", "https://example.test/m.gguf"},
                               {"format", "gguf"},
                               {"appleSiliconOnly", true}};
    // The entries differ in what they offer: variants with a kind, nothing at all, a binary with
    // an install hint, a binary alone, and an id that begins with a capital.
    catalog_.set(json::Value::array({
        catalog_entry("llm", nullptr, json::Value::array({quant}), "model"),
        catalog_entry("plain"),
        catalog_entry("hinted", {{"binaryName", "hbin"}, {"installHint", "brew install h"}}),
        catalog_entry("global-tool", {{"binaryName", "gbin"}}),
        catalog_entry("Upper", {{"binaryName", "ubin"}}),
    }));
    // Only gbin and ubin are created. The hbin named by "hinted" is not, so that entry stays
    // uninstalled.
    write_tool(fixed(1) / "gbin");
    write_tool(fixed(2) / "ubin");
  }

  commands::Answer status(const std::string& id) {
    return host_.call("models_check_tool_status", json::Value{{"modelId", id}});
  }

  test::LoopbackCatalog catalog_;
  test::TestHost host_;
};

TEST_F(ModelStatusTest, ReportsInstalledModelsAndTools) {
  // Every record of the model is tried, not only the first.
  write_record("models", "llm-a.json", "llm", "/gone", "a");
  write_record("models", "llm-b.json", "llm", write_tool(tmp() / "llm.bin").string(), "b");
  const auto installed = [](std::string id, std::string kind) {
    return json::Value{{"modelId", id},
                       {"installed", true},
                       {"category", "audio"},
                       {"domain", "audio"},
                       {"kind", kind}};
  };
  EXPECT_EQ(status("llm"), json::to_document(installed("llm", "model")));
  // No record exists for global-tool; finding gbin in a fixed folder is enough.
  EXPECT_EQ(status("global-tool"), json::to_document(installed("global-tool", "tool")));
}

TEST_F(ModelStatusTest, OffersHintsAndVariantsWhenNotInstalled) {
  // Comparing text pins the number form and the exact keys: the catalog's 2 comes out as 2.0, and
  // format and appleSiliconOnly are left out of the variant.
  EXPECT_EQ(json::dump_compact(status("llm").value()),
            R"({"category":"audio","domain":"audio","installed":false,"kind":"model",)"
            R"("modelId":"llm","quants":[{"downloadUrl":"https://example.test/m.gguf",)"
            R"("fileName":"m.gguf","fileSizeGb":2.0,"label":"Small","quantId":"q4"}]})");
  EXPECT_EQ(json::dump_compact(status("hinted").value()),
            R"({"category":"audio","domain":"audio","installHint":"brew install h",)"
            R"("installed":false,"kind":"tool","modelId":"hinted"})");
  // Without a hint or variants, the keys are absent rather than null or empty.
  EXPECT_EQ(json::dump_compact(status("plain").value()),
            R"({"category":"audio","domain":"audio","installed":false,"kind":"tool",)"
            R"("modelId":"plain"})");
}

TEST_F(ModelStatusTest, RefusesUnknownIdsAndPassesCatalogErrorsOn) {
  // Ids match by case, so "LLM" does not find "llm".
  EXPECT_EQ(status("LLM"), std::unexpected("Model 'LLM' not found in catalog"));
  EXPECT_FALSE(host_.call_json("models_check_tool_status", R"({"modelId":5})"));
  // The 404 stays in force for the rest of the test, so it reaches both commands below.
  catalog_.set(json::Value::array(), 404);
  auto failed = status("llm");
  ASSERT_FALSE(failed);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(failed.error().rfind("Catalog HTTP 404 Not Found for ", 0), 0u) << failed.error();
  EXPECT_FALSE(host_.call_json("models_chat_available_catalog_ids", "{}"));
}

TEST_F(ModelStatusTest, ListsUsableIdsOnceInByteOrder) {
  const std::string exists = write_tool(tmp() / "x.bin").string();
  write_record("tools", "gt.json", "global-tool", exists);
  write_record("models", "gone.json", "gone", "/gone");
  write_record("models", "orphan.json", "orphan-not-in-catalog", exists);
  // "Upper" comes first because 'U' (0x55) sorts below 'g' (0x67). The record and the binary of
  // global-tool yield one id, "gone" drops out because its path is missing, and the orphan stays
  // without a catalog entry.
  EXPECT_EQ(host_.call_json("models_chat_available_catalog_ids", "{}"),
            json::Ordered::array({"Upper", "global-tool", "orphan-not-in-catalog"}));
}

TEST_F(ModelStatusTest, InstallOptionsAreAlwaysEmpty) {
  // An id unknown to the catalog gets an empty list, not an error; only a missing modelId is
  // refused.
  EXPECT_EQ(host_.call_json("models_install_options", R"({"modelId":"not-in-catalog"})"),
            json::Ordered::array());
  EXPECT_FALSE(host_.call_json("models_install_options", "{}"));
}

}  // namespace
}  // namespace corvane::models
