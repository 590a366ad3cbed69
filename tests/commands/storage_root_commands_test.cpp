/*
 * Checks that `config_set` accepts a null input and answers null, not an error.
 */
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace {
using corvane::test::TestHost;
TEST(StorageRootCommands, ConfigSetAnswersNull) {
  TestHost host;
  auto a = host.call_json("config_set", R"({"input":null})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_null());
}
}  // namespace
