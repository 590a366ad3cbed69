/*
 * Runs the `models_download` and `models_delete` commands against a shell script named `brew`, and
 * checks both what they answer and record and which arguments reached the script. SetUp has to
 * come first, because it fills the catalog and puts the script on PATH. The script appends to one
 * log on every run, so the first test removes that log before a step whose calls it compares as a
 * whole.
 */
#include "services/models/homebrew.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "services/models/store_fixture.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace corvane {
namespace {

using test::catalog_entry;
using test::write_file;
namespace fs = std::filesystem;

class HomebrewTest : public test::StoreSandbox {
 protected:
  void SetUp() override {
    StoreSandbox::SetUp();
    catalog_.set(json::Value::array({catalog_entry("whisper")}));  // a tool in "audio"
    // A fake `brew` that logs its arguments and fails for "broken".
    write_file(brew(),
               "#!/bin/sh\necho \"$@\" >> '" + (tmp() / "brew.log").string() +
                   "'\necho installing\ncase \"$*\" in *broken*) exit 1;; esac\nexit 0\n",
               true);
    // Replaces PATH instead of extending it, so a Homebrew in another folder cannot run in place
    // of the script.
    env::set("PATH", brew().parent_path().string() + ":/usr/bin:/bin");
  }

  fs::path brew() const { return tmp() / "fakebin/brew"; }
  fs::path record() const { return store() / "tools/audio/whisper.json"; }
  // A log that does not exist reads as an empty string, which means that `brew` was not called.
  std::string brew_calls() const {
    std::ifstream in(tmp() / "brew.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Folds success and failure into one string, so a single comparison covers both; a text answer
  // keeps its JSON quotes after "OK ".
  std::string download(const std::string& url, const std::string& file, json::Value quant) {
    json::Value input{{"modelId", "whisper"},
                      {"downloadUrl", url},
                      {"fileName", file},
                      {"category", "audio"},
                      {"quantId", quant}};
    auto a = host_.call("models_download", json::Value{{"input", input}});
    return a ? "OK " + json::dump_compact(*a) : "ERR " + a.error();
  }

  test::LoopbackCatalog catalog_;
  test::TestHost host_;
};

TEST_F(HomebrewTest, InstallsRecordsAndUninstalls) {
  struct Case {
    std::string url, file;
    json::Value quant;
    std::string answer, quant_id, formula, args;
  };
  // Spaces around the name are dropped, and a null quant becomes "whisper-brew-cask". The answer
  // is a program's path when `fileName` is found on PATH, as "brew" is here, and a plain message
  // otherwise.
  const Case cases[] = {
      {"brewcask://  sox-cask  ", "nothere", nullptr,
       "OK \"Installed via Homebrew (brew install --cask sox-cask)\"", "whisper-brew-cask",
       "sox-cask", "install --cask sox-cask\n"},
      {"brew://sox", "brew", "q", "OK \"" + brew().string() + "\"", "q", "sox", "install sox\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    fs::remove(tmp() / "brew.log");
    EXPECT_EQ(download(c.url, c.file, c.quant), c.answer);
    EXPECT_EQ(brew_calls(), c.args);
    auto meta = models::read_install_meta(*files::read(record()));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->quant_id, c.quant_id);
    EXPECT_EQ(meta->brew_formula, c.formula);
  }
  const bool logged = std::ranges::any_of(host_.events(), [](const auto& e) {
    return e.name == "model:download-log" && e.payload["line"] == "installing";
  });
  EXPECT_TRUE(logged);

  fs::remove(tmp() / "brew.log");
  // The fallback "x" makes an error differ from the expected null.
  EXPECT_EQ(host_.call_json("models_delete", R"({"modelId":"whisper","category":"audio"})")
                .value_or(json::Ordered("x")),
            json::Ordered(nullptr));
  // Both installs wrote the same record file, so the formula of the second one, "sox", is what
  // gets uninstalled.
  EXPECT_EQ(brew_calls(), "uninstall sox\n");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(HomebrewTest, FailuresWriteNoRecord) {
  EXPECT_EQ(download("brew://broken", "b", nullptr),
            "ERR brew install broken failed (exit code: Some(1))");
  EXPECT_EQ(download("brew://-v", "b", nullptr), "ERR Invalid Homebrew name '-v'");
  // "-v" is missing from the log: a name that `brew` would read as an option is refused before the
  // program starts.
  EXPECT_EQ(brew_calls(), "install broken\n");
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace corvane
