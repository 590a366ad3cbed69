/*
 * Checks how install records are written, parsed, located and listed inside a sandboxed store.
 * Record text goes through write_install_meta and read_install_meta, while the path functions
 * derive folders from the environment, and list_installed joins both by scanning those folders for
 * records. Tests change HOME, XDG_DATA_HOME or the files on disk first and call afterwards, since
 * the results follow the state at the time of the call.
 */
#include "services/models/model_store.hpp"

#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane::models {
namespace {

using test::write_file;
namespace fs = std::filesystem;

class ModelStoreTest : public test::StoreSandbox {};

TEST_F(ModelStoreTest, WritesTheRecordFileFormAndReadsItBack) {
  InstalledModelMeta meta{"whisper",  "w.bin", "audio",      std::nullopt, "2024-05-01T10:00:00Z",
                          "/x/w.bin", "local", "whisper-cpp"};
  // The full text is pinned: key order, two-space indent, no final newline, and a missing quant
  // written as null instead of being left out.
  const std::string text = write_install_meta(meta);
  EXPECT_EQ(text,
            "{\n"
            "  \"modelId\": \"whisper\",\n"
            "  \"fileName\": \"w.bin\",\n"
            "  \"category\": \"audio\",\n"
            "  \"quantId\": null,\n"
            "  \"installedAt\": \"2024-05-01T10:00:00Z\",\n"
            "  \"path\": \"/x/w.bin\",\n"
            "  \"source\": \"local\",\n"
            "  \"brewFormula\": \"whisper-cpp\"\n"
            "}");
  EXPECT_EQ(read_install_meta(text), meta);
}

TEST_F(ModelStoreTest, ReadingRules) {
  const InstalledModelMeta base{"m", "f", "c", std::nullopt, "t", "p", "local", std::nullopt};
  // Each call changes a fresh copy of base, so a case states only the fields in which it differs.
  auto with = [&](auto change) {
    InstalledModelMeta m = base;
    change(m);
    return m;
  };
  struct Case {
    std::string text;
    std::expected<InstalledModelMeta, std::string> want;
  };
  // A record may be an object or an array in field order. Left-out quantId and brewFormula become
  // empty and a left-out source becomes "local", so the six-element array gets the same defaults
  // as the first object. Unknown keys are skipped, which is why snake_case or "ModelId" ends as a
  // missing modelId, while a repeated known key is an error.
  const std::vector<Case> cases = {
      {R"( {"modelId":"m","fileName":"f","category":"c","installedAt":"t","path":"p"} )", base},
      {R"({"modelId":"m","fileName":"f","category":"c","quantId":null,"installedAt":"t",
           "path":"p","source":"brew","brewFormula":"b","extra":{"x":[1]}})",
       with([](auto& m) {
         m.source = "brew";
         m.brew_formula = "b";
       })},
      {R"(["m","f","c","q","t","p"])", with([](auto& m) { m.quant_id = "q"; })},
      {R"(["m","f","c",null,"t","p","s","b"])", with([](auto& m) {
         m.source = "s";
         m.brew_formula = "b";
       })},
      {R"({"model_id":"m","file_name":"f","category":"c","installed_at":"t","path":"p"})",
       std::unexpected("missing field `modelId`")},
      {R"({"modelId":"m","fileName":"f","category":"c","installedAt":"t","path":"p","path":"q"})",
       std::unexpected("duplicate field `path`")},
      {R"({"modelId":"m","fileName":"f","category":"c","path":"p"})",
       std::unexpected("missing field `installedAt`")},
      {R"({"ModelId":"m","fileName":"f","category":"c","installedAt":"t","path":"p"})",
       std::unexpected("missing field `modelId`")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_install_meta(c.text), c.want) << c.text;
  }
  // Not records at all: wrong types, short arrays, two values, bad UTF-8.
  for (const std::string& bad : std::vector<std::string>{
           R"({"modelId":1,"fileName":"f","category":"c","installedAt":"t","path":"p"})",
           R"(["m","f","c",null,"t"])", R"({"modelId":"m"} {})",
           std::string("{\"modelId\":\"\xff\"}")}) {
    // Only the refusal is checked here, since the wording of these errors is not pinned.
    EXPECT_FALSE(read_install_meta(bad)) << bad;
  }
}

TEST_F(ModelStoreTest, StorePaths) {
  EXPECT_EQ(models_storage_root(), store());
  EXPECT_EQ(corvane_pip_bin_root(), pip_root());
  // Spaces and tabs are trimmed at the ends but kept between words.
  EXPECT_EQ(category_dir("tool", "  speech to text \t"), store() / "tools/speech to text");
  // Only the exact word "tool" selects the tools folder; "Tool" falls through to models.
  EXPECT_EQ(category_dir("Tool", "audio"), store() / "models/audio");
  EXPECT_EQ(category_dir("model", "a/b"), store() / "models/a/b");
  EXPECT_EQ(category_dir("tool", "   "), std::unexpected("Catalog domain (category) is empty"));
  // A category may have several components, as "a/b" shows, but it may not climb out of the store,
  // even from the middle, nor be absolute. The error must quote the refused text.
  for (const char* bad : {"../x", "a/../../x", "/etc"}) {
    auto r = category_dir("tool", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find(bad), std::string::npos) << r.error();
  }
  EXPECT_EQ(pip_venv_dir_for("my_tool"), pip_root() / "my_tool");
  // Unlike a category, an environment name must be a single component, so even "a/b" fails.
  for (const char* bad : {"", "..", "a/b", "/abs"}) EXPECT_FALSE(pip_venv_dir_for(bad)) << bad;
  EXPECT_FALSE(fs::exists(store()));  // computing paths creates nothing

  env::set("XDG_DATA_HOME", (tmp() / "data").string());
  EXPECT_EQ(models_storage_root(), tmp() / "data/corvane");
  // A relative XDG_DATA_HOME is ignored and the root falls back to the one under the home folder.
  env::set("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(models_storage_root(), store());
}

TEST_F(ModelStoreTest, WithoutAHomeFolderEveryPathFails) {
  env::set("HOME", "");
  // An empty HOME alone might still be answered from the user database, so that source is switched
  // off as well.
  testing::set_user_database_enabled(false);
  EXPECT_EQ(models_storage_root(), std::unexpected("Could not find home directory"));
  EXPECT_EQ(corvane_pip_bin_root(), std::unexpected("Could not find home directory"));
  // This lookup has no error to return, so a missing home folder looks the same as a missing
  // interpreter.
  EXPECT_EQ(pip_venv_python_for_model("m"), std::nullopt);
  test::TestHost host;
  EXPECT_EQ(host.call_json("models_list_installed", "{}"),
            std::unexpected("Could not find home directory"));
}

TEST_F(ModelStoreTest, VirtualEnvironmentInterpreters) {
  const fs::path venv = pip_root() / "my tool";
  EXPECT_EQ(pip_venv_python_for_model("my tool"), std::nullopt);
  // venv_python_path names bin/python even when no file is there, whereas
  // pip_venv_python_for_model answers only for a file that exists.
  EXPECT_EQ(venv_python_path(venv), venv / "bin/python");
  write_file(venv / "bin/python", "");
  EXPECT_EQ(pip_venv_python_for_model("  my tool "), venv / "bin/python");
  write_file(venv / "bin/python3", "");
  // Once both files exist, python3 is preferred over python.
  EXPECT_EQ(pip_venv_python_for_model("my tool"), venv / "bin/python3");
  EXPECT_EQ(venv_python_path(venv), venv / "bin/python3");
  EXPECT_EQ(pip_venv_python_for_model("../bin/my tool"), std::nullopt);
}

TEST_F(ModelStoreTest, InstallPathExistence) {
  const fs::path file = write_file(tmp() / "model.bin", "x");
  fs::create_symlink(tmp() / "gone", tmp() / "dangling");
  auto exists = [](std::string path) {
    return install_meta_path_exists(InstalledModelMeta{.path = std::move(path)});
  };
  EXPECT_TRUE(exists("  " + file.string() + "\n"));
  // A folder counts as an existing install path, not just a file.
  EXPECT_TRUE(exists(tmp().string()));
  EXPECT_FALSE(exists("   "));
  // The check follows links, so a link whose target is gone counts as missing.
  EXPECT_FALSE(exists((tmp() / "dangling").string()));
  EXPECT_FALSE(exists((tmp() / "missing").string()));
}

TEST_F(ModelStoreTest, ListingWithoutAStoreIsEmpty) {
  // A store that was never created is an empty list, not an error.
  EXPECT_EQ(list_installed(), std::vector<InstalledModelMeta>{});
  test::TestHost host;
  EXPECT_EQ(host.call_json("models_list_installed", "{}"), json::Ordered::array());
}

TEST_F(ModelStoreTest, ListingScansTwoLevelsSortsAndKeepsOnePerPair) {
  write_record("models", "dup.json", "dup", "/models-copy");
  // Both "dup" records have the same id and no quant, so they form one pair, and the copy under
  // tools wins. The three "m" records differ in quant and all stay.
  write_record("tools", "dup.json", "dup", "/tools-copy");
  write_record("models", "b.json", "m", "/b", "q-b");
  write_record("models", "a.json", "m", "/a", "q-a");
  write_record("models", "none.json", "m", "/none");
  write_record("models", "upper.json", "Z", "/z");
  // A record directly in models is read, while the one a level below the category folder, in
  // audio/deep, is not.
  write_file(store() / "models/top.json", write_install_meta({.model_id = "top", .path = "/t"}));
  write_file(store() / "models/audio/deep/deep.json",
             write_install_meta({.model_id = "deep", .path = "/d"}));
  write_file(store() / "models/audio/notjson.txt",
             write_install_meta({.model_id = "txt", .path = "/x"}));
  fs::create_directories(store() / "models/audio/folder.json");
  // A file that does not parse as a record is left out without failing the whole listing.
  write_file(
      store() / "models/audio/snake.json",
      R"({"model_id":"snake","file_name":"f","category":"c","installed_at":"t","path":"p"})");
  write_file(store() / "models/audio/nosource.json",
             R"({"modelId":"nosource","fileName":"f","category":"c","quantId":null,
                 "installedAt":"t","path":"p"})");

  auto listed = list_installed();
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& m : *listed) got.emplace_back(m.model_id, m.quant_id.value_or("-") + m.path);
  // Order is by id in bytes, then by quant with the missing one first, which puts "-/none" before
  // "q-a/a". Each second value is the quant, or "-", followed directly by the path, so "nosource"
  // with path "p" gives "-p".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"Z", "-/z"},   {"dup", "-/tools-copy"}, {"m", "-/none"}, {"m", "q-a/a"},
      {"m", "q-b/b"}, {"nosource", "-p"},      {"top", "-/t"}};
  EXPECT_EQ(got, want);

  test::TestHost host;
  auto answer = host.call_json("models_list_installed", "{}");
  ASSERT_TRUE(answer) << answer.error();
  // Index 5 is "nosource" in the order above. Its file has no source or brewFormula, and the
  // answer fills in "local" and null.
  EXPECT_EQ(json::to_value((*answer)[5]), json::parse_value(R"({
      "modelId":"nosource","fileName":"f","category":"c","quantId":null,"installedAt":"t",
      "path":"p","source":"local","brewFormula":null})")
                                              .value());
}

TEST_F(ModelStoreTest, AStoreFolderThatCannotBeOpenedFailsTheListing) {
  write_record("tools", "a.json", "a", "/a");
  write_file(store() / "models", "a file where the folder should be");
  // The readable record under tools does not lead to a partial list; one folder that fails to open
  // fails the whole call.
  EXPECT_EQ(list_installed(), std::unexpected("Not a directory (os error 20)"));
}

TEST_F(ModelStoreTest, ASubfolderThatCannotBeOpenedFailsTheListing) {
  write_record("tools", "a.json", "a", "/a");
  const fs::path locked = store() / "models/locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  // The folder is empty, so a successful open also equals the end iterator. The error code is what
  // tells the two apart.
  const bool opens = fs::directory_iterator(locked, ec) != fs::directory_iterator() || !ec;
  if (opens) {
    // Access is restored on both ways out, so later steps that walk the sandbox do not meet a
    // locked folder.
    fs::permissions(locked, fs::perms::owner_all);
    GTEST_SKIP() << "folder permissions do not apply to this user";
  }
  EXPECT_EQ(list_installed(), std::unexpected("Permission denied (os error 13)"));
  fs::permissions(locked, fs::perms::owner_all);
}

}  // namespace
}  // namespace corvane::models
