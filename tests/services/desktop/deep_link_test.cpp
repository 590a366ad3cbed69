/*
 * Checks how model ids are taken out of install links, first one argument at a time through a
 * table, then over a whole argument list where links sit among other arguments.
 */
#include "services/desktop/deep_link.hpp"

#include <gtest/gtest.h>

namespace {
using namespace corvane::desktop;

// `id` is nullopt when the argument yields no model id.
struct DeepLinkCase {
  std::string arg;
  std::optional<std::string> id;
};
// Names the case by its input in test listings.
void PrintTo(const DeepLinkCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.arg);
}

class DeepLinkModelId : public testing::TestWithParam<DeepLinkCase> {};

TEST_P(DeepLinkModelId, DecodesAndTrims) {
  EXPECT_EQ(deep_link_model_id(GetParam().arg), GetParam().id) << GetParam().arg;
}

// Decoding comes before trimming: "%20abc%2F/" becomes " abc//" and then "abc", while the inner
// slash of "a/b" stays. "%e2%80%83" is a Unicode space and is trimmed too. A malformed escape such
// as "%zz" stays as written.
INSTANTIATE_TEST_SUITE_P(
    DeepLink, DeepLinkModelId,
    testing::Values(DeepLinkCase{"corvane://install/kokoro-82m", "kokoro-82m"},
                    DeepLinkCase{"corvane://install/%20abc%2F/", "abc"},
                    DeepLinkCase{"corvane://install/a/b", "a/b"},
                    DeepLinkCase{"corvane://install/", std::nullopt},
                    DeepLinkCase{"corvane://install///", std::nullopt},
                    DeepLinkCase{"corvane://install/%20", std::nullopt},
                    DeepLinkCase{"corvane://install", std::nullopt},
                    DeepLinkCase{"CORVANE://install/x", std::nullopt},
                    // Decoded bytes that are not UTF-8 fall back to the text as written.
                    DeepLinkCase{"corvane://install/a%FFb", "a%FFb"},
                    DeepLinkCase{"corvane://install/a+b", "a+b"},
                    DeepLinkCase{"corvane://install/50%", "50%"},
                    DeepLinkCase{"corvane://install/%e2%80%83x%zz", "x%zz"}));

TEST(DeepLinkModelIds, KeepsArgumentOrderAndSkipsOtherArguments) {
  // The link without an id adds no empty entry between the other two.
  const std::vector<std::string> args = {"/usr/bin/corvane", "--verbose", "corvane://install/first",
                                         "corvane://install/", "corvane://install/second"};
  EXPECT_EQ(deep_link_model_ids(args), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
