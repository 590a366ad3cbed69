#include "storage/storage_root.hpp"
#include "common/env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {
using namespace corvane;
using corvane::test::ScopedCwd;
using corvane::test::TempDir;
using corvane::test::TestHost;

// Runs each test with a known current folder and no storage-root setting.
class StorageRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("CORVANE_STORAGE_PATH")
                 ? std::optional<std::string>(std::getenv("CORVANE_STORAGE_PATH"))
                 : std::nullopt;
    ::unsetenv("CORVANE_STORAGE_PATH");
    env::reset_for_tests();
  }
  void TearDown() override {
    env::reset_for_tests();
    if (saved_) ::setenv("CORVANE_STORAGE_PATH", saved_->c_str(), 1);
  }
  std::string cwd() const { return dir_.path().string(); }

  TempDir dir_;
  ScopedCwd in_dir_{dir_.path()};
  std::optional<std::string> saved_;
};

TEST_F(StorageRoot, ArgumentResolution) {
  struct Case {
    std::optional<std::string> arg;
    std::string expect;  // "$" stands for the current folder
  } cases[] = {
      {std::nullopt, "$/.corvane"},
      {"", "$/.corvane"},
      {" \t\xE3\x80\x80 ", "$/.corvane"},
      {"  /Users/a/proj/.corvane  ", "/Users/a/proj/.corvane"},
      {"proj/.corvane", "$/proj/.corvane"},
      {"~/p", "$/~/p"},
      {"../x/./y", "$/../x/./y"},
  };
  for (const auto& c : cases) {
    std::string expect = c.expect;
    if (expect[0] == '$') expect = cwd() + expect.substr(1);
    EXPECT_EQ(storage::storage_path_from_arg(c.arg).string(), expect) << c.arg.value_or("<none>");
  }
}

TEST_F(StorageRoot, VariableIsUsedUntrimmed) {
  struct Case {
    const char* value;
    std::string expect;
  } cases[] = {
      {"/data/store", "/data/store"}, {" /data ", "$/ /data "}, {"", "$/"}, {"rel", "$/rel"},
      {"bad\xFF", "$/.corvane"},  // not valid UTF-8: counts as unset
  };
  for (const auto& c : cases) {
    ::setenv("CORVANE_STORAGE_PATH", c.value, 1);
    std::string expect = c.expect;
    if (expect[0] == '$') expect = cwd() + expect.substr(1);
    EXPECT_EQ(storage::resolve_storage_path().string(), expect) << c.value;
    EXPECT_EQ(storage::storage_path_from_arg("  ").string(), expect) << c.value;
  }
}

TEST_F(StorageRoot, CommandsThroughTheRouter) {
  TestHost host;
  EXPECT_EQ(json::dump_compact(host.call("storage_path_get").value()),
            R"({"storagePath":")" + cwd() + R"(/.corvane"})");
  EXPECT_EQ(host.call_json("storage_path_set", R"({"storagePath":"  "})").error(),
            "storagePath required");
  EXPECT_EQ(host.call_json("storage_path_set", R"({})").error(),
            "command storage_path_set missing required key storagePath");
  EXPECT_FALSE(host.call_json("storage_path_set", R"({"storagePath":"a\u0000b"})"));
  EXPECT_EQ(json::dump_compact(host.call("storage_path_get").value()),
            R"({"storagePath":")" + cwd() + R"(/.corvane"})");

  ASSERT_TRUE(host.call_json("storage_path_set", R"({"storagePath":"  /x  "})"));
  EXPECT_EQ(json::dump_compact(host.call("storage_path_get").value()), R"({"storagePath":"/x"})");
  // The setting reaches child environments, not the real process environment.
  EXPECT_EQ(env::snapshot().at("CORVANE_STORAGE_PATH"), "/x");
  EXPECT_EQ(std::getenv("CORVANE_STORAGE_PATH"), nullptr);

  EXPECT_EQ(json::dump_compact(
                host.call_json("config_get", R"({"storagePath":"/q","other":[1]})").value()),
            "{}");
  // storagePath is read as optional text even though it is not used.
  EXPECT_EQ(host.call_json("config_get", R"({"storagePath":5})").error(),
            "invalid args `storagePath` for command `config_get`: invalid type: integer `5`, "
            "expected a string");
}

TEST_F(StorageRoot, NonUtf8ArgumentBytesBecomeReplacementCharacters) {
  TestHost host;
  auto a = host.call("storage_path_get", json::Value{{"storagePath", std::string("/p\xFFq")}});
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["storagePath"].get<std::string>(), "/p\xEF\xBF\xBDq");
}

TEST_F(StorageRoot, SettingWhileOthersResolveIsSafe) {
  std::atomic<bool> stop = false;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        auto p = storage::resolve_storage_path().string();
        EXPECT_TRUE(p.starts_with("/s") || p.ends_with("/.corvane")) << p;
        (void)env::snapshot();
      }
    });
  }
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(storage::set_default_storage_path("/s" + std::to_string(i)));
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
