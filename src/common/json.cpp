#include "common/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace corvane::json {
namespace {

using Members = std::vector<std::pair<const std::string, Ordered>>;

// Builds a document keeping key order and repeated keys, with a depth cap.
class DocumentBuilder : public nlohmann::json_sax<Ordered> {
 public:
  explicit DocumentBuilder(Ordered& root) : root_(root) {}

  bool null() override { return add(Ordered(nullptr)); }
  bool boolean(bool v) override { return add(Ordered(v)); }
  bool number_integer(number_integer_t v) override { return add(Ordered(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Ordered(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add(Ordered(v)); }
  bool string(string_t& v) override { return add(Ordered(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Ordered::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Ordered::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

 private:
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
    auto& members = static_cast<Members&>(top.get_ref<Ordered::object_t&>());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  bool add(Ordered v) {
    insert(std::move(v));
    return true;
  }

  bool open(Ordered container) {
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(insert(std::move(container)));
    return true;
  }

  Ordered& root_;
  std::vector<Ordered*> stack_;
  std::string key_;
  std::string error_;
  bool too_deep_ = false;
};

std::string strip_exception_prefix(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
  auto pos = what.find("] ");
  return pos == std::string::npos ? what : what.substr(pos + 2);
}

// Shortest round-trip form: "1.5", "100.0", "1e21", "1.5e-7".
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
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
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point
  const int k = kk - length;
  std::string out;
  if (k >= 0 && kk <= 16) {
    out = digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out = digits.substr(0, static_cast<size_t>(kk)) + "." + digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out = "0." + std::string(static_cast<size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(kk - 1);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return sign + out;
}

std::string debug_quote(const std::string& s) {
  std::string out = "\"";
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
    ok = Ordered::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return std::unexpected(strip_exception_prefix(ex.what()));
  }
  if (!ok) {
    if (builder.too_deep()) return std::unexpected(std::string("recursion limit exceeded"));
    return std::unexpected(strip_exception_prefix(builder.error()));
  }
  return root;
}

namespace {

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

}  // namespace

Value to_value(const Ordered& doc) {
  return convert<Value>(doc);
}
Ordered to_document(const Value& value) {
  return convert<Ordered>(value);
}

std::expected<Value, std::string> parse_value(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return to_value(*doc);
}

std::string dump_compact(const Value& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
std::string dump_compact(const Ordered& v) {
  return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}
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
