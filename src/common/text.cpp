// UTF-8 checks, Unicode white space, words, ASCII case and joining.
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace corvane::text {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when invalid. When
// invalid, `bad_len` receives the length of the maximal subpart to replace.
size_t valid_sequence(std::string_view s, size_t i, size_t& bad_len) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  bad_len = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 match no branch because they could only begin overlong forms of ASCII
  // characters.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    // A second byte below 0xA0 would encode a code point under U+0800, which must take two bytes.
    lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    // Capping the second byte at 0x9F keeps out the surrogates, U+D800 to U+DFFF.
    hi = 0x9F;
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    need = 2;
  } else if (b0 == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    // Anything above 0x8F here would pass U+10FFFF, the last code point.
    hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      // The text ends inside the sequence: all the bytes matched so far count as one ill-formed
      // part, so a final E2 82 gives 2.
      bad_len = k;
      return 0;
    }
    const auto b = static_cast<uint8_t>(s[i + k]);
    const uint8_t l = k == 1 ? lo : 0x80;
    const uint8_t h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, as it may start a character itself: for E2 41 the bad
      // length is 1 and the "A" survives.
      bad_len = k;
      return 0;
    }
  }
  return need + 1;
}

// `len` must come from a successful `valid_sequence`, since nothing is checked here. The mask
// drops the length bits of the lead byte: for C2 A0, 0xC2 & 0x1F is 2, and (2 << 6) | 0x20 gives
// U+00A0.
char32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (len == 1) return b0;
  char32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return cp;
}

// Length of the valid sequence that ends at `end` (exclusive), or 0.
size_t valid_sequence_before(std::string_view s, size_t end) {
  for (size_t len = 1; len <= 4 && len <= end; ++len) {
    size_t bad = 0;
    // The match must be exactly `len` long; a sequence that starts here but runs past `end` is
    // refused.
    if (valid_sequence(s, end - len, bad) == len) return len;
  }
  return 0;
}

// The index of the first byte at or after `i` that is not ASCII, eight bytes
// at a time; the size when there is none.
size_t skip_ascii(std::string_view s, size_t i) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    // Some byte of the eight is not ASCII; the loop below finds which one. The test gives the same
    // answer in either byte order.
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    size_t bad = 0;
    const size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Valid stretches are copied whole, from `copied` up to the next
  // ill-formed sequence.
  size_t copied = 0;
  size_t i = 0;
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    size_t bad = 0;
    const size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) {
      out.append(bytes.substr(copied, i - copied));
      out += "\xEF\xBF\xBD";
      // Moving by the bad length, at least 1, guarantees progress and gives one replacement for
      // each ill-formed part.
      i += bad;
      copied = i;
    } else {
      i += n;
    }
  }
  // For well-formed input this is the only append and copies everything.
  out.append(bytes.substr(copied));
  return out;
}

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    const size_t n = valid_sequence(s, i, bad);
    // The zero check must come first: `decode_at` needs a valid length.
    if (n == 0 || !is_unicode_whitespace(decode_at(s, i, n))) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    const size_t n = valid_sequence_before(s, end);
    if (n == 0 || !is_unicode_whitespace(decode_at(s, end - n, n))) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

namespace {

// Whether the character at `i` is white space; `i` moves past it. An
// ill-formed sequence moves by its maximal subpart and is not white space.
bool whitespace_at(std::string_view s, size_t& i) {
  size_t bad = 0;
  const size_t n = valid_sequence(s, i, bad);
  if (n == 0) {
    i += bad;
    return false;
  }
  const bool space = is_unicode_whitespace(decode_at(s, i, n));
  i += n;
  return space;
}

}  // namespace

std::string_view first_word(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    // Text that begins with white space gives an empty word, so callers who want the first real
    // word trim first.
    if (whitespace_at(s, i)) return s.substr(0, start);
  }
  return s;
}

size_t count_words(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  size_t i = 0;
  while (i < s.size()) {
    if (whitespace_at(s, i)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Sizes are compared first because `std::equal` reads as many characters of `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // The loop's own step passes the last digit. Decoded bytes are not read again: "%2541"
        // becomes "%41", not "A".
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop would not end.
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

size_t incomplete_utf8_tail(std::string_view bytes) {
  // Three bytes are enough: an unfinished sequence lacks at least one of its at most four.
  const size_t look = std::min<size_t>(bytes.size(), 3);
  for (size_t i = 1; i <= look; ++i) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - i]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // The lead byte tells how long the sequence should be, and `i` is how much of it is there: E2
    // 82 has 2 of 3 bytes and gives 2, while E2 82 AC is complete and gives 0.
    return length > i ? i : 0;
  }
  return 0;
}

}  // namespace corvane::text
