/*
 * Pins how YAML text becomes JSON values. resolve_plain picks null, bool, number or string from a
 * plain scalar's spelling, and format_float must write finite numbers so that resolve_plain reads
 * them back. parse_one builds the node tree that to_json resolves, and also enforces the limits on
 * depth and expansion. Many errors are compared word for word, position included, so rewording one
 * means changing it here too.
 */
#include "common/yaml.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace corvane;

TEST(Yaml, ResolvesPlainScalarsByTheCoreSchema) {
  // Spellings that miss a number form stay strings: 007 has a leading zero, yet 007.5 is a float.
  // Integers stay exact up to 18446744073709551615, and one more turns into a double. The two ends
  // of the double range differ: 1e400 overflows and stays a string, while 1e-400 underflows to
  // 0.0.
  struct Case {
    const char* text;
    const char* json;  // the resolved value as compact JSON
  } cases[] = {
      {"", "null"},
      {"~", "null"},
      {"NULL", "null"},
      {"nULL", "\"nULL\""},
      {"True", "true"},
      {"FALSE", "false"},
      {"yes", "\"yes\""},
      {"off", "\"off\""},
      {"42", "42"},
      {"+42", "42"},
      {"-42", "-42"},
      {"0", "0"},
      {"007", "\"007\""},
      {"-007", "\"-007\""},
      {"0x1F", "31"},
      {"-0x1F", "-31"},
      {"0o17", "15"},
      {"0b101", "5"},
      {"0x", "\"0x\""},
      {"0X1F", "\"0X1F\""},
      {"+-1", "\"+-1\""},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"3.5", "3.5"},
      {".5", "0.5"},
      {"1.", "1.0"},
      {"2e3", "2000.0"},
      {"-1.5E-2", "-0.015"},
      {"007.5", "7.5"},
      {"1e400", "\"1e400\""},
      {"1e-400", "0.0"},
      {"e3", "\"e3\""},
      {"1e", "\"1e\""},
      {"inf", "\"inf\""},
      {"1_000", "\"1_000\""},
      {"a: b", "\"a: b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump_compact(yaml::resolve_plain(c.text)), c.json) << c.text;
  }
  // JSON has no literal for infinities or NaN, so these are read as doubles instead of being
  // dumped.
  EXPECT_EQ(yaml::resolve_plain("+.inf").get<double>(), INFINITY);
  EXPECT_EQ(yaml::resolve_plain("-.Inf").get<double>(), -INFINITY);
  EXPECT_TRUE(std::isnan(yaml::resolve_plain(".NaN").get<double>()));
  EXPECT_TRUE(yaml::resolve_plain("-.nan").is_string());
}

TEST(Yaml, FormatsFloatsWithAFractionOrAnExponent) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{2.0, "2.0"},         {-0.5, "-0.5"},     {1e15, "1000000000000000.0"},
               {1e16, "1e16"},       {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},
               {123.456, "123.456"}, {INFINITY, ".inf"}, {NAN, ".nan"}};
  for (const auto& c : cases) {
    EXPECT_EQ(yaml::format_float(c.v), c.text);
    if (std::isfinite(c.v)) {
      EXPECT_EQ(yaml::resolve_plain(c.text).get<double>(), c.v);
    }
  }
}

TEST(Yaml, ParsesExactlyOneDocumentWithAliasesAndStyles) {
  auto root = yaml::parse_one("a: &x [1, 'two', \"3\"]\nb: *x\n'k': |\n  line\n");
  ASSERT_TRUE(root) << root.error();
  const auto& n = **root;
  ASSERT_TRUE(n.is_mapping());
  ASSERT_EQ(n.entries.size(), 3u);
  EXPECT_EQ(n.entries[1].second, n.entries[0].second);  // the alias is the anchored node
  EXPECT_EQ(n.entries[2].first->style, yaml::ScalarStyle::kSingleQuoted);
  EXPECT_EQ(n.entries[2].second->style, yaml::ScalarStyle::kLiteral);
  // The alias is written out as a second full copy, and quoting decides the type: plain 1 is a
  // number, "3" a string.
  EXPECT_EQ(json::dump_compact(yaml::to_json(n).value()),
            R"({"a":[1,"two","3"],"b":[1,"two","3"],"k":"line\n"})");

  EXPECT_EQ(yaml::parse_one("").error(), "the text holds no YAML document");
  EXPECT_EQ(yaml::parse_one("# only a comment\n").error(), "the text holds no YAML document");
  EXPECT_EQ(yaml::parse_one("a: 1\n---\nb: 2\n").error(),
            "expected a single YAML document, found another at line 2 column 1");
  // A bare marker does open a document, whose root is an empty plain scalar, while empty text
  // holds none.
  auto empty = yaml::parse_one("---\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->is_untagged_plain() && (*empty)->text.empty());
  EXPECT_EQ(yaml::parse_one("a: *nope\n").error(), "unknown anchor `nope` at line 1 column 4");
  EXPECT_TRUE(yaml::parse_one("a: [1\n").error().starts_with("did not find expected"));
}

TEST(Yaml, RefusesDeepNestingAndAliasBombs) {
  const yaml::Limits limits;
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(yaml::parse_one(nested(limits.max_depth)));
  EXPECT_EQ(yaml::parse_one(nested(limits.max_depth + 1)).error(),
            "nesting deeper than 128 levels at line 1 column 129");
  // An alias may not carry a collection past the depth limit either.
  const std::string deep_anchor = "a: &d " + nested(limits.max_depth - 1) + "\nb: [*d]\n";
  // The anchored nest is 127 deep. Under b it hangs below the root mapping and one more sequence,
  // which makes 129 levels; the plain alias below saves the sequence and just fits in 128.
  EXPECT_EQ(yaml::parse_one(deep_anchor).error(),
            "nesting deeper than 128 levels at line 2 column 5");
  EXPECT_TRUE(yaml::parse_one("a: &d " + nested(limits.max_depth - 1) + "\nb: *d\n"));

  // Nine levels of ten aliases each would expand to a billion nodes.
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", *a" : "*a") + std::to_string(i - 1);
    bomb += "]\n";
  }
  // Counting the sequences themselves, a0 stands for 11 nodes, a1 for 111, a2 for 1,111, a3 for
  // 11,111 and a4 for 111,111, so the fifth line is the first to cross the limit.
  auto refused = yaml::parse_one(bomb);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("document expands to more than 100000 nodes at line 5"))
      << refused.error();
}

}  // namespace
