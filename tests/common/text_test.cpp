#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {
using namespace corvane::text;

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated 3-byte sequence: one U+FFFD
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      // Long ASCII stretches are skipped a word at a time: what follows them,
      // on or across a word's edge, is still checked.
      {"0123456789abcdef\xFF"
       "tail",
       "0123456789abcdef\xEF\xBF\xBD"
       "tail"},
      {"0123456\xC3\xA9xyzabcdefgh\xE2\x82", "0123456\xC3\xA9xyzabcdefgh\xEF\xBF\xBD"},
      {"01234567\xF0\x9F\x98\x80" + std::string(20, 'a'),
       "01234567\xF0\x9F\x98\x80" + std::string(20, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, TrimUsesTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\x85x\xC2\xA0", "x"},                      // U+0085, U+00A0
      {"\xE3\x80\x80x\xE2\x80\x80\xE2\x80\x8A", "x"},  // U+3000, U+2000, U+200A
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAFx\xE2\x81\x9F\xE1\x9A\x80", "x"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // nor is U+FEFF
      {"   ", ""},
      {"", ""},
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, WordsEndAtUnicodeWhiteSpace) {
  struct Case {
    std::string in, first;
    size_t count;
  } cases[] = {
      {"ls -la", "ls", 2},
      {"python3", "python3", 1},
      {"", "", 0},
      {"  a  b ", "", 2},
      {"caf\xC3\xA9\xE3\x80\x80ok", "caf\xC3\xA9", 2},  // U+3000 separates
      {"x\xC2\xA0y\xE2\x80\x8Az", "x", 3},              // U+00A0, U+200A
      {"x\xE2\x80\x8By", "x\xE2\x80\x8By", 1},          // U+200B joins
      {"\xFF\xC0\xA0x y", "\xFF\xC0\xA0x", 2},          // ill-formed bytes are no space
      {"x\xE2\x80", "x\xE2\x80", 1},                    // cut short at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_word(c.in), c.first) << c.in;
    EXPECT_EQ(count_words(c.in), c.count) << c.in;
  }
}

TEST(Text, AsciiCaseAndJoin) {
  EXPECT_EQ(ascii_lower("Content-LENGTH \xC3\x89t\xC3\xA9 1Z"),
            "content-length \xC3\x89t\xC3\xA9 1z");
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-length"));
  EXPECT_FALSE(ascii_iequals("content-length", "content-lengt"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // only ASCII letters fold
  EXPECT_EQ(join(std::vector<std::string>{"a", "b c", ""}, ", "), "a, b c, ");
  EXPECT_EQ(join(std::vector<std::string_view>{"x"}, " "), "x");
  EXPECT_EQ(join(std::vector<std::string>{}, " "), "");
}

TEST(Text, ReplaceAllDoesNotRescanWhatItPutIn) {
  struct Case {
    std::string text, from, to, expected;
  };
  const Case cases[] = {
      {"{a}-{a}", "{a}", "x", "x-x"},
      {"{a}", "{a}", "{a}{a}", "{a}{a}"},  // the replacement holds the pattern
      {"aaa", "a", "", ""},
      {"abc", "", "x", "abc"},  // an empty pattern changes nothing
      {"abc", "z", "x", "abc"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    replace_all(s, c.from, c.to);
    EXPECT_EQ(s, c.expected) << c.text << " / " << c.from;
  }
}

}  // namespace
