#include "services/updates/settings.hpp"

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "support/signing_key.hpp"

#include <gtest/gtest.h>

namespace corvane::updates {
namespace {

class UpdateSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { env::reset_for_tests(); }
};

TEST_F(UpdateSettingsTest, UpdatesComeOverHttpsOrFromLoopback) {
  for (const char* good :
       {"https://updates.example.test/download/latest.json", "HTTPS://updates.example.test:8443/x",
        "http://127.0.0.1:9/x", "http://127.200.1.1/x", "http://localhost:80/x",
        "http://LOCALHOST/x", "http://[::1]:8080/x"}) {
    EXPECT_TRUE(check_fetch_url(good)) << good;
  }
  for (const char* bad :
       {"http://updates.example.test/x", "http://128.0.0.1/x", "http://localhost.example.test/x",
        "http://[::2]/x", "ftp://127.0.0.1/x", "file:///download/latest.json", "https://",
        "updates.example.test/x", "", "https://h/a b"}) {
    EXPECT_FALSE(check_fetch_url(bad)) << bad;
  }
  EXPECT_TRUE(check_endpoint("https://updates.example.test/corvane/download/latest.json"));
  for (const char* bad : {"https://updates.example.test/latest.json",
                          "https://updates.example.test/download/latest.json?v=1",
                          "https://updates.example.test/download/latest.json#x",
                          "http://updates.example.test/download/latest.json"}) {
    EXPECT_FALSE(check_endpoint(bad)) << bad;
  }
}

// Each setting: its variable first, else what the build's cache option of the
// same name compiled in; without both nothing is checked.
TEST_F(UpdateSettingsTest, BothSettingsAreNeeded) {
  const auto config = json::parse_value(compiled_text());
  ASSERT_TRUE(config && config->is_object()) << compiled_text();
  EXPECT_EQ(config->value("update-endpoint", json::Value()), CORVANE_TEST_UPDATE_ENDPOINT);
  EXPECT_EQ(config->value("update-pubkey", json::Value()), CORVANE_TEST_UPDATE_PUBKEY);
  if (std::string_view(CORVANE_TEST_UPDATE_ENDPOINT).empty() ||
      std::string_view(CORVANE_TEST_UPDATE_PUBKEY).empty()) {
    env::set("CORVANE_UPDATE_ENDPOINT", "");
    env::set("CORVANE_UPDATE_PUBKEY", "");
    auto none = load_settings();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }

  const test::SigningKey key;
  const std::string endpoint = "https://updates.example.test/download/latest.json";
  struct Case {
    std::string endpoint;
    std::string pubkey;
    const char* error;  // part of the error text; nullptr: usable
  } cases[] = {
      {endpoint, key.setting(), nullptr},
      {" " + endpoint + "\n", " " + key.setting() + " ", nullptr},
      {"http://127.0.0.1:4000/download/latest.json", key.setting(), nullptr},
      {"http://updates.example.test/download/latest.json", key.setting(), "https only"},
      {endpoint, test::base64("untrusted comment: k\nAAAA\n"), "the update public key"},
      {endpoint, key.public_file(), "not the base64 text of a key file"},
  };
  for (const auto& c : cases) {
    env::set("CORVANE_UPDATE_ENDPOINT", c.endpoint);
    env::set("CORVANE_UPDATE_PUBKEY", c.pubkey);
    auto s = load_settings();
    if (c.error != nullptr) {
      ASSERT_FALSE(s) << c.endpoint;
      EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
      continue;
    }
    ASSERT_TRUE(s && *s) << c.endpoint << (s ? "" : s.error());
    EXPECT_EQ((*s)->endpoint, std::string(text::trim(c.endpoint)));
    EXPECT_EQ((*s)->key.key_id, key.id());
  }
}

}  // namespace
}  // namespace corvane::updates
