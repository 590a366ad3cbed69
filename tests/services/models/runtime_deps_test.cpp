#include "services/models/runtime_deps.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "services/models/downloads.hpp"
#include "services/models/fake_python.hpp"
#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using test::catalog_entry;
using test::write_file;
namespace fs = std::filesystem;

json::Value quant(const std::string& id, const std::string& url, const std::string& format,
                  const std::string& file = "file") {
  return {{"quantId", id},   {"label", id},        {"fileName", file},
          {"fileSizeGb", 0}, {"downloadUrl", url}, {"format", format}};
}

class RuntimeDepTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    test::install_fake_python(tmp() / "fakebin");
  }

  // Sets a catalog of one entry.
  void catalog(const std::string& id, json::Value executor, json::Value quants) {
    catalog_.set(json::Value::array({catalog_entry(id, std::move(executor), std::move(quants))}));
  }
  std::string install(const std::string& dep_id) {
    auto a = host_.call("models_install_runtime_dep_in_app", json::Value{{"depId", dep_id}});
    return a ? "OK " + json::dump_compact(*a) : "ERR " + a.error();
  }
  bool available(const std::string& dep_id) {
    auto a = host_.call("models_check_runtime_dep", json::Value{{"depId", dep_id}});
    EXPECT_TRUE(a) << a.error();
    return a && a->get<bool>();
  }
  std::vector<json::Value> progress() {
    std::vector<json::Value> out;
    for (const auto& e : host_.events()) {
      if (e.name == models::kRuntimeDepProgressEvent) out.push_back(e.payload);
    }
    return out;
  }
  static json::Value event(const std::string& id, const std::string& message, bool done,
                           json::Value error = nullptr) {
    return {{"depId", id}, {"message", message}, {"done", done}, {"error", std::move(error)}};
  }

  test::LoopbackCatalog catalog_;
  test::TestHost host_;
};

TEST_F(RuntimeDepTest, TtsInstallsTheFirstPipVariantWithItsScript) {
  catalog("kokoro-82m", {{"binaryName", "kokoro-tts"}, {"envName", "kokoro env"}},
          {quant("weights", "https://example.test/w.bin", "gguf"),
           quant("pip-a", "pip://scripts=kokoro-tts:3.11", "pip"),
           quant("pip-b", "pip://scripts=other", "pip")});
  EXPECT_FALSE(available("tts"));
  EXPECT_EQ(install("tts"), "OK null");

  const fs::path venv = pip_root() / "kokoro env";
  EXPECT_EQ(fs::read_symlink(pip_root() / "kokoro-tts"), venv / "bin/kokoro-tts");
  EXPECT_EQ(progress(),
            (std::vector<json::Value>{
                event("kokoro-82m", "Installing scripts=kokoro-tts via pip\u2026", false),
                event("kokoro-82m",
                      "Creating Python 3.11 venv and installing scripts=kokoro-tts\u2026", false),
                event("kokoro-82m", "scripts=kokoro-tts installed successfully.", true)}));
  // Collected runs send no log lines.
  for (const auto& e : host_.events()) EXPECT_NE(e.name, models::kDownloadLogEvent);

  // The snake_case record, keys in this order; the install listing skips it.
  auto text = files::read(store() / "tools/audio/kokoro-82m.json");
  ASSERT_TRUE(text);
  auto record = json::parse_document(*text);
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "file_name", "installed_at", "model_id",
                                            "path", "quant_id", "source"}));
  EXPECT_EQ((*record)["file_name"], "kokoro-tts");
  EXPECT_EQ((*record)["model_id"], "kokoro-82m");
  EXPECT_EQ((*record)["path"], (pip_root() / "kokoro-tts").string());
  EXPECT_EQ((*record)["quant_id"], "pip-a");
  EXPECT_EQ((*record)["source"], "local");
  EXPECT_NE(text->find("\n  \"category\": \"audio\""), std::string::npos);
  EXPECT_EQ(json::dump_compact(*host_.call("models_list_installed")), "[]");

  EXPECT_TRUE(available("tts"));
  // Only "tts" is mapped.
  EXPECT_EQ(install("TTS"), "ERR Model 'TTS' not found in catalog");
  EXPECT_EQ(install(" tts"), "ERR Model ' tts' not found in catalog");
}

TEST_F(RuntimeDepTest, WithoutTheScriptTheInterpreterIsLinked) {
  catalog("dep", {{"validateImport", "present_mod"}}, {quant("q", "pip://nothing", "", "dep-cli")});
  EXPECT_EQ(install("dep"), "OK null");
  EXPECT_EQ(fs::read_symlink(pip_root() / "python3"), pip_root() / "dep/bin/python3");
  auto record = json::parse_document(*files::read(store() / "tools/audio/dep.json"));
  EXPECT_EQ((*record)["file_name"], "python3");
  // The module imports in the environment's interpreter.
  EXPECT_TRUE(available("dep"));
}

TEST_F(RuntimeDepTest, AnEnvironmentNamedLikeItsScriptIsNoProgram) {
  // No `envName`: the environment folder carries the script's name, so the
  // link cannot be made and the record points into the environment.
  catalog("dep", {{"binaryName", "dep"}}, {quant("q", "pip://scripts=dep", "pip")});
  EXPECT_EQ(install("dep"), "OK null");
  const fs::path script = pip_root() / "dep/bin/dep";
  auto record = json::parse_document(*files::read(store() / "tools/audio/dep.json"));
  EXPECT_EQ((*record)["path"], script.string());
  EXPECT_EQ((*record)["file_name"], "dep");
  EXPECT_TRUE(available("dep"));
  fs::remove(script);
  EXPECT_FALSE(available("dep"));
}

TEST_F(RuntimeDepTest, FailuresAnswerTheStepsText) {
  struct Case {
    json::Value executor, quants;
    std::string answer;
  };
  const Case cases[] = {
      {nullptr, {quant("q", "https://x.test/f", "gguf")}, "ERR No pip quant for 'dep'"},
      {nullptr,
       {quant("q", "https://x.test/f", "pip")},
       "ERR Invalid pip download_url for 'dep': https://x.test/f"},
      {{{"envName", "../escape"}},
       {quant("q", "pip://pkg", "pip")},
       "ERR invalid envName: `../escape`"},
      {{{"binaryName", "a/b"}}, {quant("q", "pip://pkg", "pip")}, "ERR invalid binaryName: `a/b`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    catalog("dep", c.executor, c.quants);
    EXPECT_EQ(install("dep"), c.answer);
  }
  EXPECT_TRUE(progress().empty());
  EXPECT_FALSE(fs::exists(pip_root()));
  catalog("..", nullptr, {quant("q", "pip://pkg", "pip")});
  EXPECT_EQ(install(".."), "ERR invalid modelId: `..`");
  EXPECT_FALSE(fs::exists(pip_root()));

  // A failing pip run: one closing event with the same text in both fields.
  catalog("dep", nullptr, {quant("q", "pip://fail-pkg", "pip")});
  const std::string error =
      "pip install fail-pkg failed: ERROR: No matching distribution found for fail-pkg";
  EXPECT_EQ(install("dep"), "ERR " + error);
  ASSERT_EQ(progress().size(), 3u);
  EXPECT_EQ(progress()[2], event("dep", error, true, error));
  EXPECT_FALSE(fs::exists(store() / "tools/audio/dep.json"));

  // A cancellation left by an earlier download stops it at its first check.
  catalog("dep", nullptr, {quant("q", "pip://scripts=x", "pip")});
  models::cancel_download("dep");
  EXPECT_EQ(install("dep"), "ERR cancelled");
  models::clear_cancel("dep");
}

TEST_F(RuntimeDepTest, AvailabilityProbes) {
  // No executor fields to test: never available.
  catalog("dep", json::Value::object(), {quant("q", "pip://x", "pip")});
  EXPECT_FALSE(available("dep"));

  // The script in the environment's bin counts too.
  catalog("dep", {{"binaryName", "dep-cli"}}, {quant("q", "pip://x", "pip")});
  write_file(pip_root() / "dep/bin/dep-cli", "", true);
  EXPECT_TRUE(available("dep"));

  // A module that imports in the login shell's Python, with no environment.
  catalog("mod", {{"validateImport", "somemodule"}}, {quant("q", "pip://x", "pip")});
  EXPECT_FALSE(available("mod"));
  write_file(tmp() / "loginbin/python3", "#!/bin/sh\n[ \"$2\" = 'import somemodule' ]\n", true);
  use_login_shell_with(tmp() / "loginbin");
  EXPECT_TRUE(available("mod"));
  // A module name that is not a plain dotted name is never probed.
  catalog("mod", {{"validateImport", "somemodule; true"}}, {quant("q", "pip://x", "pip")});
  EXPECT_FALSE(available("mod"));

  // Without the catalog nothing is available.
  catalog_.set(json::Value::array(), 500);
  EXPECT_FALSE(available("dep"));
}

// The import probes never import, and so run, a module of the checked name
// that lies in the folder the program runs in (a project's): not with the
// environment's Python, nor with the login shell's.
TEST_F(RuntimeDepTest, ImportProbesIgnoreAModuleInTheWorkingFolder) {
  const auto site = test::make_real_venv(pip_root() / "dep");
  if (!site) GTEST_SKIP() << "needs /usr/bin/python3 3.11 or later with venv";
  fs::create_directories(tmp() / "loginbin");
  fs::create_symlink(*test::real_python(), tmp() / "loginbin/python3");
  use_login_shell_with(tmp() / "loginbin");
  catalog("dep", {{"validateImport", "voxtool"}}, {quant("q", "pip://x", "pip")});
  const fs::path project = tmp() / "project";
  const fs::path ran = project / "planted-ran";
  write_file(project / "voxtool.py", "open('" + ran.string() + "', 'w').close()\n");
  test::ScopedCwd cwd(project);

  EXPECT_FALSE(available("dep"));
  EXPECT_FALSE(fs::exists(ran));
  // Installed in the environment, the module is found.
  write_file(*site / "voxtool.py", "");
  EXPECT_TRUE(available("dep"));
  EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
}  // namespace corvane
