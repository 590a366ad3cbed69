// JSON parsing and writing with key order, depth limits and number forms.
#include "common/json.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace corvane::json {
namespace {

using Members = std::vector<std::pair<const std::string, Ordered>>;

// Builds a document keeping key order and repeated keys, with a depth cap.
class DocumentBuilder : public nlohmann::json_sax<Ordered> {
 public:
  // The document is built in place in `root`, which must outlive the builder and may be left half
  // filled when parsing fails.
  explicit DocumentBuilder(Ordered& root) : root_(root) {}

  bool null() override { return add(Ordered(nullptr)); }
  bool boolean(bool v) override { return add(Ordered(v)); }
  bool number_integer(number_integer_t v) override { return add(Ordered(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Ordered(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Ordered(v)); }
  bool string(string_t& v) override { return add(Ordered(std::move(v))); }
  // JSON text has no binary values; false would stop the parser.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Ordered::object()); }
  // A key is reported before its value, so it waits in key_ until insert attaches the next value,
  // be it a scalar or a container.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  // The finished container already sits in its parent, so closing it just makes the parent the
  // innermost one again.
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Ordered::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  // Keeps the message for parse_document, and false ends the parse.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
  // Puts `v` into the innermost open container, or makes it the root when none is open, and
  // returns where it now lives. That address holds while the new container is open: its parent
  // gets no further elements until then, so the parent's vector cannot reallocate.
  Ordered* insert(Ordered v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Ordered& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<Ordered::array_t&>().push_back(std::move(v));
      return &top.get_ref<Ordered::array_t&>().back();
    }
    // The library's ordered map is a vector of pairs underneath. Appending to that vector skips
    // the map's own emplace, which looks the key up and does not add a repeated one, so
    // {"a":1,"a":2} keeps both members.
    auto& members = static_cast<Members&>(top.get_ref<Ordered::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool add(Ordered v) {
    insert(std::move(v));
    return true;
  }

  bool open(Ordered container) {
    // Checked before the push, so kMaxDepth nested containers pass and one more is refused. The
    // flag is needed because error_ stays empty when the builder itself stops the parse.
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(insert(std::move(container)));
    return true;
  }

  Ordered& root_;
  // The open containers, outermost first, as pointers into the document under root_; nothing here
  // is owned.
  std::vector<Ordered*> stack_;
  std::string key_;
  std::string error_;
  bool too_deep_ = false;
};

// Cuts after the first "] ", so brackets later in the message survive; a message without the
// prefix comes back whole.
std::string strip_exception_prefix(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
  auto pos = what.find("] ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

// Shortest round-trip form: "1.5", "100.0", "1e21", "1.5e-7".
std::string format_float(double v) {
  // NaN and infinities go first, because their to_chars text has no exponent to split at.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double: 1.5
  // becomes "1.5e+00".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  const int exp10 = std::stoi(sci.substr(e + 1));
  // With the point gone, the value is `digits` times ten to the power `k`. For 1.5 that is "15"
  // with kk 1 and k -1; for 100.0 it is "1" with kk 3 and k 2.
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point
  const int k = kk - length;
  std::string out;
  if (k >= 0 && kk <= 16) {
    // A whole number: 100.0 is "1", two zeros and ".0". 1e15 has kk 16 and is still written out,
    // while 1e16 gets an exponent.
    out = digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: "15" with kk 1 splits into "1.5".
    out = digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Zeros go between the point and the digits: 0.001 has kk -2 and gets two. 1e-5, with kk -4,
    // is still written this way; 1e-6 becomes "1e-6".
    out = "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    // A single digit has no fraction, so no point is written: "1e21".
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return sign + out;
}

std::string debug_quote(const std::string& s) {
  std::string out = "\"";
  // Taken as unsigned, or bytes from 0x80 up could count as negative and match the test for
  // control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Serves both describe overloads. Signed and unsigned numbers both read as "integer", and a string
// is quoted by debug_quote.
template <class J>
std::string describe_any(const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::null:
      return "null";
    case nlohmann::detail::value_t::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>() ? "true" : "false");
    case nlohmann::detail::value_t::number_integer:
      return fmt::format("integer `{}`", v.template get<int64_t>());
    case nlohmann::detail::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.template get<uint64_t>());
    case nlohmann::detail::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(v.template get<double>()));
    case nlohmann::detail::value_t::string:
      return "string " + debug_quote(v.template get_ref<const std::string&>());
    case nlohmann::detail::value_t::array:
      return "sequence";
    case nlohmann::detail::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

}  // namespace

std::expected<Ordered, std::string> parse_document(std::string_view text) {
  Ordered root;
  DocumentBuilder builder(root);
  bool ok = false;
  try {
    // The last two arguments refuse text after the document and refuse comments.
    ok = Ordered::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return std::unexpected(strip_exception_prefix(ex.what()));
  }
  if (!ok) {
    // Asked first, since a document that is too deep leaves no parser message to report.
    if (builder.too_deep()) return std::unexpected(std::string("recursion limit exceeded"));
    return std::unexpected(strip_exception_prefix(builder.error()));
  }
  return root;
}

namespace {

// Rebuilds a value node by node in the other JSON type, recursing once per nesting level. Kinds
// without a case of their own, such as binary, become null.
template <class To, class From>
To convert(const From& from) {
  switch (from.type()) {
    case nlohmann::detail::value_t::object: {
      To out = To::object();
      // Assignment keeps the last of repeated keys.
      for (const auto& [k, v] : from.items()) out[k] = convert<To>(v);
      return out;
    }
    case nlohmann::detail::value_t::array: {
      To out = To::array();
      for (const auto& v : from) out.push_back(convert<To>(v));
      return out;
    }
    case nlohmann::detail::value_t::boolean:
      return To(from.template get<bool>());
    case nlohmann::detail::value_t::number_integer:
      return To(from.template get<int64_t>());
    case nlohmann::detail::value_t::number_unsigned:
      return To(from.template get<uint64_t>());
    case nlohmann::detail::value_t::number_float:
      return To(from.template get<double>());
    case nlohmann::detail::value_t::string:
      return To(from.template get_ref<const std::string&>());
    default:
      return To(nullptr);
  }
}

// The index of the first byte at or after `i` that a JSON string cannot hold
// as it is (a control character, '"' or '\\') or that is not ASCII, eight
// bytes at a time; the size when there is none.
size_t next_special(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  // Some byte of `w` is below `n` (n at most 0x80).
  const auto any_below = [](uint64_t w, uint64_t n) { return (w - kOnes * n) & ~w & kHighBits; };
  while (i + 8 <= s.size()) {
    // Copied out with memcpy because the text need not be aligned for a 64-bit read.
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // XOR with a repeated character turns bytes equal to it into 0, which any_below finds with `n`
    // = 1. For a control character, 0x1F - 0x20 wraps to 0xFF and sets the high bit, while 0x20
    // gives 0. A borrow can mark a neighbouring byte too, but not unless a lower byte already
    // matched, so the test is exact for the word as a whole but not for the position.
    if (((w & kHighBits) | any_below(w, 0x20) | any_below(w ^ (kOnes * '"'), 1) |
         any_below(w ^ (kOnes * '\\'), 1)) != 0) {
      break;
    }
    i += 8;
  }
  // Finds the exact byte in the word that stopped the loop above, and checks a tail shorter than
  // eight bytes.
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
    ++i;
  }
  return i;
}

// Length of the UTF-8 sequence that `lead` starts; 0 when no sequence starts so.
size_t sequence_length(unsigned char lead) {
  // Leads 0xC0 and 0xC1 could encode nothing but overlong forms, and those above 0xF4 lie beyond
  // U+10FFFF. The bytes that follow are not looked at here; escape_growth has the whole sequence
  // checked.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// JSON strings are written as the JSON library writes them: the quote, the
// backslash and control characters escaped (the short forms where JSON has
// them), nothing else.
size_t escape_length(unsigned char c) {
  // Has to agree with write_escape for each character, because append_string_literal sizes its
  // buffer from these lengths.
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return 6;
  }
}

// Meant for the ASCII bytes at which next_special stops. `to` needs room for up to six bytes; the
// result is the number written.
size_t write_escape(char* to, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '"':
    case '\\':
      letter = static_cast<char>(c);
      break;
    case '\b':
      letter = 'b';
      break;
    case '\f':
      letter = 'f';
      break;
    case '\n':
      letter = 'n';
      break;
    case '\r':
      letter = 'r';
      break;
    case '\t':
      letter = 't';
      break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char six[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(to, six, sizeof six);
      return sizeof six;
    }
  }
  to[0] = '\\';
  to[1] = letter;
  return 2;
}

}  // namespace

Value to_value(const Ordered& doc) {
  return convert<Value>(doc);
}
Ordered to_document(const Value& value) {
  return convert<Ordered>(value);
}
// Moves the strings out of `value` instead of copying them, which leaves it altered; keys are
// still copied. Other scalars have nothing worth moving and go through convert.
Ordered to_document(Value&& value) {
  switch (value.type()) {
    case nlohmann::detail::value_t::object: {
      Ordered out = Ordered::object();
      for (auto& [k, v] : value.items()) out[k] = to_document(std::move(v));
      return out;
    }
    case nlohmann::detail::value_t::array: {
      Ordered out = Ordered::array();
      for (auto& v : value) out.push_back(to_document(std::move(v)));
      return out;
    }
    case nlohmann::detail::value_t::string:
      return Ordered(std::move(value.get_ref<std::string&>()));
    default:
      return convert<Ordered>(value);
  }
}

// Goes through parse_document, so the depth cap and the error texts are the same, and of repeated
// keys the last one wins.
std::expected<Value, std::string> parse_value(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return to_value(*doc);
}

namespace {

// Compact text as the JSON library writes it, with texts (most of the bytes in
// large values) escaped by append_string_literal; other scalars are the
// library's own.
template <class J>
void write_compact(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      out += '{';
      bool first = true;
      // Walks the members as stored, so an Ordered with repeated keys is written with all of them.
      for (auto it = v.cbegin(); it != v.cend(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string_literal(out, it.key());
        out += ':';
        write_compact(out, it.value());
      }
      out += '}';
      return;
    }
    case nlohmann::detail::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        write_compact(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::detail::value_t::string:
      append_string_literal(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::detail::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", v.template get<int64_t>());
      return;
    case nlohmann::detail::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", v.template get<uint64_t>());
      return;
    case nlohmann::detail::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::detail::value_t::null:
      out += "null";
      return;
    default:
      // Floating-point numbers end up here; the library writes NaN and infinities as null.
      out += v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  }
}

}  // namespace

std::string dump_compact(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}
std::string dump_compact(const Ordered& v) {
  std::string out;
  write_compact(out, v);
  return out;
}
void append_compact(std::string& out, const Value& v) {
  write_compact(out, v);
}
void append_compact(std::string& out, const Ordered& v) {
  write_compact(out, v);
}
// How many bytes longer the text gets when escaped, without the quotes, or nothing when it is not
// valid UTF-8. A quote or newline adds 1, a control character without a short form 5, and a
// well-formed multi-byte sequence 0.
std::optional<size_t> escape_growth(std::string_view s) {
  size_t growth = 0;
  size_t i = 0;
  while ((i = next_special(s, i)) < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      growth += escape_length(c) - 1;
      ++i;
      continue;
    }
    const size_t len = sequence_length(c);
    // The length is checked before substr, which would otherwise shorten a sequence cut off by the
    // end of the text.
    if (len == 0 || i + len > s.size() || !text::is_valid_utf8(s.substr(i, len))) {
      return std::nullopt;
    }
    i += len;
  }
  return growth;
}

// Writes the escaped text without quotes and returns its length. `to` needs room for the size of
// `from` plus its escape_growth. Valid UTF-8 is assumed, not checked.
size_t write_escaped(char* to, std::string_view from) {
  size_t w = 0;
  size_t r = 0;
  while (true) {
    const size_t next = next_special(from, r);
    // Being a memmove, this allows `from` to lie in the same buffer, provided it starts at least
    // the full growth past `to`: the write position then does not overtake the unread text.
    std::memmove(to + w, from.data() + r, next - r);
    w += next - r;
    if (next == from.size()) return w;
    // Read before the escape is written, which may cover this very byte when the buffers overlap.
    const auto c = static_cast<unsigned char>(from[next]);
    r = next + 1;
    if (c >= 0x80) {
      // next_special stops at each non-ASCII byte, so these are copied one at a time, unchanged.
      to[w++] = static_cast<char>(c);
    } else {
      w += write_escape(to + w, c);
    }
  }
}

// Appends `text` as a quoted JSON string. `text` must not point into `out`, since growing `out`
// can move its storage.
void append_string_literal(std::string& out, std::string_view text) {
  const auto growth = escape_growth(text);
  if (!growth) {
    // Ill-formed sequences become U+FFFD, as the JSON library writes them.
    out +=
        Value(std::string(text)).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return;
  }
  const size_t at = out.size();
  // Grows once to the exact final size: a"b has 3 bytes, growth 1 and two quotes, 6 in all. The
  // closing quote therefore lands right behind the escaped text.
  out.resize(at + text.size() + *growth + 2);
  out[at] = '"';
  write_escaped(out.data() + at + 1, text);
  out.back() = '"';
}

// Indents by two spaces. The replace handler matters, as the library's default throws on
// ill-formed UTF-8.
std::string dump_pretty(const Value& v) {
  return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_pretty(const Ordered& v) {
  return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string describe(const Value& v) {
  return describe_any(v);
}
std::string describe(const Ordered& v) {
  return describe_any(v);
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}
// `unexpected` goes in as given, which suits the output of describe: "invalid type: null, expected
// a string".
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_length(size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}
std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> expected) {
  std::string list;
  if (expected.size() == 0) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = fmt::format("`{}`", *expected.begin());
  } else if (expected.size() == 2) {
    // Two names are joined by "or", as in `a` or `b`; three or more become a list such as "one of
    // `a`, `b`, `c`".
    list = fmt::format("`{}` or `{}`", *expected.begin(), *(expected.begin() + 1));
  } else {
    list = "one of ";
    bool first = true;
    for (auto name : expected) {
      if (!first) list += ", ";
      list += fmt::format("`{}`", name);
      first = false;
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", variant, list);
}

}  // namespace corvane::json
