/*
 * Checks what `models_delete` removes and, just as much, what it must leave alone. Each test lays
 * out install records, files, Python environments or catalog entries in the sandbox, sends the
 * command as JSON text, and then looks at the answer, the disk and the log of a scripted `brew`.
 * Deletion can start from a record or, where there is none, from the catalog entry of a tool, and
 * the tests cover both routes. The log is not cleared within a test, so its expected text lists
 * the calls of that test up to that point, in order.
 */
#include "services/models/model_delete.hpp"

#include "common/env.hpp"
#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using test::catalog_entry;
using test::write_file;
namespace fs = std::filesystem;

class ModelDeleteTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    // A fake `brew` first on the search path: it logs its arguments and
    // fails with a message when the formula is "broken".
    write_file(tmp() / "fakebin/brew",
               "#!/bin/sh\necho \"$@\" >> '" + brew_log().string() +
                   "'\n[ \"$2\" = broken ] && { echo 'no such keg' >&2; exit 1; }\nexit 0\n",
               true);
    // Leaves out the other folders of the machine's PATH, so no Homebrew installed there can be
    // reached by a test.
    env::set("PATH", (tmp() / "fakebin").string() + ":/usr/bin:/bin");
  }

  fs::path brew_log() const { return tmp() / "brew.log"; }
  // Gives an empty string when the log does not exist, that is, when `brew` has not run.
  std::string brew_calls() const {
    std::ifstream in(brew_log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The record's file name is chosen apart from its model id, so several records can share an id
  // and an id may be unfit as a file name.
  fs::path record(const std::string& file, models::InstalledModelMeta meta) {
    return write_file(store() / "models/audio" / file, models::write_install_meta(meta));
  }

  // Takes raw JSON, so a test can leave a key out or pass an explicit null.
  std::string call(const std::string& args) {
    auto a = host_.call_json("models_delete", args);
    return a ? "OK " + json::dump_compact(*a) : "ERR " + a.error();
  }

  test::LoopbackCatalog catalog_;
  test::TestHost host_;
};

TEST_F(ModelDeleteTest, PathLikeIdsNeverReachThePipBinRoot) {
  // Belongs to another tool's environment. Joined to the pip root, the ids below name that root
  // itself or its parent, so a recursive delete of such a path would take this file along.
  const fs::path kept = write_file(pip_root() / "other/bin/python3", "x");
  const json::Value pip_quant = {{{"quantId", "q"},
                                  {"label", "l"},
                                  {"fileName", "f"},
                                  {"fileSizeGb", 0},
                                  {"downloadUrl", "pip://pkg"},
                                  {"format", "pip"}}};
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    catalog_.set({catalog_entry(id, {{"installHint", "pip install"}}, pip_quant)});
    // The ids cannot serve as file names, so the records become empty.json, dot1.json for "." and
    // dot2.json for "..".
    record(id.empty() ? "empty.json" : "dot" + std::to_string(id.size()) + ".json",
           {.model_id = id, .file_name = "f", .quant_id = "x-pip", .path = "/p"});
    // Succeeds because the record itself can be removed, even though its "-pip" quant leads to no
    // environment folder that may be deleted.
    EXPECT_EQ(call(json::dump_compact(json::Value{{"modelId", id}, {"category", "audio"}})),
              "OK null");
    // Now only the catalog route is left, and it finds nothing to remove.
    EXPECT_EQ(call(json::dump_compact(json::Value{{"modelId", id}, {"category", "audio"}})),
              "ERR No installed data found for " + id + " (category: audio)");
    EXPECT_TRUE(fs::exists(kept));
  }
}

TEST_F(ModelDeleteTest, RemovesEveryVariantWithItsFileAndKeepsOutsideFiles) {
  const fs::path a = write_file(store() / "models/audio/m-a.bin", "a");
  const fs::path outside = write_file(store() / "models/keep.bin", "k");
  record("m-a.json", {.model_id = "m", .file_name = "m-a.bin", .quant_id = "a", .path = "/p"});
  // The file named here was never created; a missing file must not stop the removal of its record.
  record("m-b.json", {.model_id = "m", .file_name = "gone.bin", .quant_id = "b", .path = "/p"});
  // From models/audio this name resolves to models/keep.bin, outside the record's folder. The
  // record goes, but that file has to stay.
  record("m-c.json", {.model_id = "m", .file_name = "../keep.bin", .path = "/p"});
  // Belongs to "m2" and must survive, although it names the same file as the first record of "m".
  record("other.json", {.model_id = "m2", .file_name = "m-a.bin", .path = "/p"});

  // A quant that no record has is an error and does not widen to all variants; null, in the next
  // call, selects them all.
  EXPECT_EQ(call(R"({"modelId":"m","category":"audio","quantId":"zz"})"),
            "ERR No installed data found for m (category: audio)");
  EXPECT_EQ(call(R"({"modelId":"m","category":"audio","quantId":null})"), "OK null");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(outside));
  for (const char* f : {"m-a.json", "m-b.json", "m-c.json"}) {
    EXPECT_FALSE(fs::exists(store() / "models/audio" / f)) << f;
  }
  EXPECT_TRUE(fs::exists(store() / "models/audio/other.json"));
  EXPECT_EQ(call(R"({"modelId":"m"})"),
            "ERR " + commands::missing_key_text("models_delete", "category"));
}

TEST_F(ModelDeleteTest, HomebrewAndPipRecords) {
  const fs::path ok = record(
      "ok.json", {.model_id = "ok", .file_name = "ok", .path = "/p", .brew_formula = "ffmpeg"});
  const fs::path bad = record(
      "bad.json", {.model_id = "bad", .file_name = "bad", .path = "/p", .brew_formula = "broken"});
  // A quant id ending in "-pip" leads to the tool's environment, whose folder is the model id with
  // the space turned into an underscore: "my tool" gives my_tool.
  record("py.json", {.model_id = "my tool", .file_name = "t", .quant_id = "t-pip", .path = "/p"});
  // Going up twice drops python3 and then bin, which leaves the environment folder itself.
  const fs::path venv =
      write_file(pip_root() / "my_tool/bin/python3", "x").parent_path().parent_path();

  // The records lie under models/audio while the request says "c", so a record is found by its id
  // and not by the category's folder.
  EXPECT_EQ(call(R"({"modelId":"ok","category":"c"})"), "OK null");
  EXPECT_FALSE(fs::exists(ok));
  EXPECT_EQ(call(R"({"modelId":"bad","category":"c"})"),
            "ERR brew uninstall broken failed: no such keg");
  // When `brew` fails, the record stays, so the tool still counts as installed and the delete can
  // be tried again.
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_EQ(brew_calls(), "uninstall ffmpeg\nuninstall broken\n");
  EXPECT_EQ(call(R"({"modelId":"my tool","category":"c"})"), "OK null");
  EXPECT_FALSE(fs::exists(venv));
}

TEST_F(ModelDeleteTest, CatalogToolsWithoutRecords) {
  const json::Value quants = {{{"quantId", "a"},
                               {"label", "l"},
                               {"fileName", "f"},
                               {"fileSizeGb", 0},
                               {"downloadUrl", "  https://x/f "},
                               {"format", "http"}},
                              {{"quantId", "b"},
                               {"label", "l"},
                               {"fileName", "f"},
                               {"fileSizeGb", 0},
                               {"downloadUrl", " brew:// sox "},
                               {"format", "BREW"}},
                              {{"quantId", "c"},
                               {"label", "l"},
                               {"fileName", "f"},
                               {"fileSizeGb", 0},
                               {"downloadUrl", "pip://sox"},
                               {"format", "pip"}}};
  // The "sox" hint is matched whatever its case. "cask" names both installers, and its environment
  // decides the outcome. "model" has the same kind of hint and quants but is not a tool, so the
  // catalog route must pass it by.
  catalog_.set({catalog_entry("sox", {{"installHint", "Use HomeBrew"}}, quants),
                catalog_entry("cask", {{"installHint", "brew or pip"}},
                              {{{"quantId", "b"},
                                {"label", "l"},
                                {"fileName", "f"},
                                {"fileSizeGb", 0},
                                {"downloadUrl", "brewcask://x"},
                                {"format", "brew"}},
                               quants[2]}),
                catalog_entry("model", {{"installHint", "brew"}}, quants, "model")});
  // Just "cask" gets an environment, so its first delete has something to remove and its second
  // finds nothing.
  write_file(pip_root() / "cask/bin/python3", "x");

  EXPECT_EQ(call(R"({"modelId":"sox","category":"c"})"), "OK null");
  EXPECT_EQ(call(R"({"modelId":"cask","category":"c"})"), "OK null");
  EXPECT_FALSE(fs::exists(pip_root() / "cask"));
  EXPECT_EQ(call(R"({"modelId":"cask","category":"c"})"),
            "ERR No installed data found for cask (category: c)");
  EXPECT_EQ(call(R"({"modelId":"model","category":"c"})"),
            "ERR No installed data found for model (category: c)");
  // Covers all four calls: neither the brewcask quant of "cask" nor the entry of type "model" led
  // to an uninstall.
  EXPECT_EQ(brew_calls(), "uninstall sox\n");
}

}  // namespace
}  // namespace corvane
