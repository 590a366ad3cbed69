#pragma once

#include <string>
#include <string_view>

namespace corvane::text {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing every ill-formed sequence by U+FFFD
// (one replacement per maximal invalid subpart, as the Unicode standard advises).
std::string lossy_utf8(std::string_view bytes);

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

}  // namespace corvane::text
