// Text helpers: UTF-8, Unicode white space, words, ASCII case, joining.
#pragma once

#include <ranges>
#include <string>
#include <string_view>

namespace corvane::text {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every ill-formed sequence by U+FFFD
// (one replacement per maximal invalid subpart, as the Unicode standard advises).
std::string lossy_utf8(std::string_view bytes);

// How many bytes at the end of `bytes` begin a UTF-8 sequence that they do not
// finish (0 to 3): the start of a character that the next bytes may complete.
size_t incomplete_utf8_tail(std::string_view bytes);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes Unicode white space from both ends. Bytes that are not valid UTF-8 at
// an end stop the trimming there.
std::string_view trim(std::string_view s);

// "%XY" becomes the byte 0xXY; a "%" without two hex digits after it, and "+",
// stay as they are. The result may not be UTF-8.
std::string percent_decode(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The text up to its first Unicode white-space character; all of it when there
// is none. A byte that starts no valid UTF-8 sequence is not white space.
std::string_view first_word(std::string_view s);

// The number of words: runs of characters that are not Unicode white space.
size_t count_words(std::string_view s);

// ASCII letters lower-cased; every other byte stays as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);

// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// Every `from` in `s` replaced by `to`, left to right; text a replacement put
// in is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// The parts with `separator` between each two.
template <std::ranges::input_range Parts>
std::string join(const Parts& parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    first = false;
    out += part;
  }
  return out;
}

}  // namespace corvane::text
