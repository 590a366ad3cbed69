/*
 * Checks how service addresses are cleaned up and where they come from: the environment variable
 * if it is usable, else the value compiled into the build. Both pass through the same
 * normalization, so the fallback is compared in its normalized form.
 */
#include "services/service_config.hpp"

#include "common/env.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::service_config {
namespace {

class ServiceConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { env::reset_for_tests(); }
};

// Outer white space goes first, the no-break space included, then all trailing slashes. What is
// left empty becomes no value, as with `///`; the rest is not checked for being an address, so
// `not a url` passes.
TEST_F(ServiceConfigTest, NormalizesBaseUrls) {
  struct Case {
    const char* text;
    std::optional<std::string> normalized;
  } cases[] = {
      {"  https://x.test//  ", "https://x.test"},
      {"\u00a0https://x.test/api/\t", "https://x.test/api"},
      {"http://h", "http://h"},
      {"not a url", "not a url"},
      {"   ", std::nullopt},
      {"///", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.text), c.normalized) << c.text;
}

// Each setting: its variable first, else what the build's cache option of the
// same name compiled in (nothing unless a packager set it).
TEST_F(ServiceConfigTest, EnvironmentFirstThenTheBuild) {
  const auto config = json::parse_value(compiled_text());
  ASSERT_TRUE(config && config->is_object()) << compiled_text();
  struct Setting {
    const char* variable;
    const char* key;
    std::optional<std::string> (*url)();
    std::string built;  // the cache option's value
  } settings[] = {
      {"CATALOG_API_BASE_URL", "catalog-api-base-url", catalog_api_base_url,
       CORVANE_TEST_CATALOG_API_BASE_URL},
      {"CORVANE_LLM_SERVER_URL", "llm-server-url", llm_server_url, CORVANE_TEST_LLM_SERVER_URL},
  };
  env::set("CATALOG_API_BASE_URL", "http://catalog.test");
  env::set("CORVANE_LLM_SERVER_URL", " http://chat.test:8080/v1// ");
  EXPECT_EQ(catalog_api_base_url(), "http://catalog.test");
  EXPECT_EQ(llm_server_url(), "http://chat.test:8080/v1");

  for (const auto& s : settings) {
    EXPECT_EQ(config->value(s.key, json::Value()), s.built) << s.key;
    // Each of these must act as if the variable were unset. The last one is not valid UTF-8.
    for (const char* unusable : {"", " \t", "///", "http://h/\xff"}) {
      env::set(s.variable, unusable);
      // An empty build value normalizes to nothing, so the getter then answers with no value.
      EXPECT_EQ(s.url(), normalize_base_url(s.built)) << s.variable << "=" << unusable;
    }
  }
}

}  // namespace
}  // namespace corvane::service_config
