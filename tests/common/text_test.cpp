#include "common/text.hpp"

#include <gtest/gtest.h>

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

}  // namespace
