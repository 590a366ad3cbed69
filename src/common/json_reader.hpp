// Strict reading of JSON values into typed fields and records.
#pragma once

// Strict reading of JSON values into typed fields and records, with the
// reader's error texts ("missing field `x`", "invalid type: ..., expected ...").
//
//   CliInput in;
//   auto ok = json::RecordReader("CliInput")
//                 .required("command", in.command)
//                 .optional("cwd", in.cwd)
//                 .defaulted("args", in.args)
//                 .array_min(1)
//                 .read(doc);
//
// An object is read key by key in document order: unknown keys are ignored, a
// declared key seen twice (under any of its spellings, see `alias`) is a
// duplicate, an optional or defaulted key given as null counts as absent. An
// array is read as the record's values in declared order.

#include "common/json.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace corvane::json {

template <class J>
concept JsonType = std::same_as<J, Value> || std::same_as<J, Ordered>;

template <class T>
struct Decoder;

// A record type reads itself from a document: `static std::expected<T,
// std::string> read_json(const Ordered&)`.
template <class T>
concept SelfReading = requires(const Ordered& j) {
  { T::read_json(j) } -> std::same_as<std::expected<T, std::string>>;
};

template <class T, JsonType J>
std::expected<T, std::string> decode(const J& j) {
  if constexpr (SelfReading<T>) {
    if constexpr (std::same_as<J, Ordered>) {
      return T::read_json(j);
    } else {
      return T::read_json(to_document(j));
    }
  } else {
    return Decoder<T>::template decode<J>(j);
  }
}

template <>
struct Decoder<std::string> {
  template <JsonType J>
  static std::expected<std::string, std::string> decode(const J& j) {
    if (!j.is_string()) return std::unexpected(invalid_type(describe(j), "a string"));
    return j.template get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  template <JsonType J>
  static std::expected<bool, std::string> decode(const J& j) {
    if (!j.is_boolean()) return std::unexpected(invalid_type(describe(j), "a boolean"));
    return j.template get<bool>();
  }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::same_as<T, uint64_t>) return "u64";
  if constexpr (std::same_as<T, uint32_t>) return "u32";
  if constexpr (std::same_as<T, uint16_t>) return "u16";
  if constexpr (std::same_as<T, uint8_t>) return "u8";
  if constexpr (std::same_as<T, int64_t>) return "i64";
  if constexpr (std::same_as<T, int32_t>) return "i32";
  if constexpr (std::same_as<T, int16_t>) return "i16";
  if constexpr (std::same_as<T, int8_t>) return "i8";
}
}  // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::same_as<T, bool>) struct Decoder<T> {
  template <JsonType J>
  static std::expected<T, std::string> decode(const J& j) {
    constexpr auto name = detail::int_name<T>();
    if (j.is_number_unsigned()) {
      const auto v = j.template get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(describe(j), name));
      return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
      const auto v = j.template get<int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return std::unexpected(invalid_value(describe(j), name));
        if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(describe(j), name));
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
          return std::unexpected(invalid_value(describe(j), name));
      }
      return static_cast<T>(v);
    }
    return std::unexpected(invalid_type(describe(j), name));
  }
};

template <>
struct Decoder<double> {
  template <JsonType J>
  static std::expected<double, std::string> decode(const J& j) {
    if (!j.is_number()) return std::unexpected(invalid_type(describe(j), "f64"));
    return j.template get<double>();
  }
};

// Any JSON value, null included.
template <>
struct Decoder<Value> {
  template <JsonType J>
  static std::expected<Value, std::string> decode(const J& j) {
    if constexpr (std::same_as<J, Value>) {
      return j;
    } else {
      return to_value(j);
    }
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  template <JsonType J>
  static std::expected<std::vector<T>, std::string> decode(const J& j) {
    if (!j.is_array()) return std::unexpected(invalid_type(describe(j), "a sequence"));
    std::vector<T> out;
    out.reserve(j.size());
    for (const auto& item : j) {
      auto v = json::decode<T>(item);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }
};

// A JSON object; every value is read as T. A repeated key keeps its last value.
template <class T>
struct Decoder<std::map<std::string, T>> {
  template <JsonType J>
  static std::expected<std::map<std::string, T>, std::string> decode(const J& j) {
    if (!j.is_object()) return std::unexpected(invalid_type(describe(j), "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, item] : j.items()) {
      auto v = json::decode<T>(item);
      if (!v) return std::unexpected(v.error());
      out.insert_or_assign(key, std::move(*v));
    }
    return out;
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  template <JsonType J>
  static std::expected<std::optional<T>, std::string> decode(const J& j) {
    if (j.is_null()) return std::optional<T>{};
    auto v = json::decode<T>(j);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
};

// Reads one record from a document. Fields are declared in their order.
class RecordReader {
 public:
  // `name` as the reader names the record: "struct <name>".
  explicit RecordReader(std::string_view name) : name_(name) {}

  // Must be present (and, unless of an any-JSON type, not null).
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return add(key, Presence::kRequired, [&out](const Ordered& j) { return assign(j, out); });
  }
  // May be missing or null; left empty then.
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    return add(key, Presence::kOptional, [&out](const Ordered& j) {
      std::optional<T> v;
      auto r = assign(j, v);
      if (r) out = std::move(v);
      return r;
    });
  }
  // May be missing or null; keeps the value `out` already holds then.
  template <class T>
  RecordReader& defaulted(std::string_view key, T& out) {
    return add(key, Presence::kDefaulted, [&out](const Ordered& j) { return assign(j, out); });
  }
  // May be missing (keeps the value `out` already holds then) but not null.
  template <class T>
  RecordReader& defaulted_non_null(std::string_view key, T& out) {
    return add(key, Presence::kDefaultedNonNull,
               [&out](const Ordered& j) { return assign(j, out); });
  }
  // Another accepted spelling of the field declared last. Errors name the
  // field by its declared key.
  RecordReader& alias(std::string_view key) {
    fields_.back().aliases.emplace_back(key);
    return *this;
  }
  // Custom reading of one field's value.
  RecordReader& custom(std::string_view key, bool is_required,
                       std::function<std::expected<void, std::string>(const Ordered&)> read) {
    return add(key, is_required ? Presence::kRequired : Presence::kOptional, std::move(read));
  }

  // In the array form, values from position `n` on may be left out (they take
  // their defaults). By default every position must be given.
  RecordReader& array_min(size_t n) {
    array_min_ = n;
    return *this;
  }
  // In the array form, a missing position takes its default unless its field
  // is required; the first required one missing is refused with its position.
  RecordReader& array_defaults() {
    array_defaults_ = true;
    return *this;
  }
  // Refuses the array form (the record must be an object).
  RecordReader& object_only() {
    allow_array_ = false;
    return *this;
  }

  std::expected<void, std::string> read(const Ordered& j) const;
  std::expected<void, std::string> read(const Value& j) const { return read(to_document(j)); }

  // "struct <name>"
  std::string expected_text() const { return "struct " + name_; }

 private:
  enum class Presence { kRequired, kOptional, kDefaulted, kDefaultedNonNull };
  struct Field {
    std::string key;
    Presence presence;
    std::vector<std::string> aliases{};
    std::function<std::expected<void, std::string>(const Ordered&)> read;
  };

  static bool null_is_absent(Presence p);

  template <class T>
  static std::expected<void, std::string> assign(const Ordered& j, T& out) {
    auto v = json::decode<T>(j);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }

  RecordReader& add(std::string_view key, Presence p,
                    std::function<std::expected<void, std::string>(const Ordered&)> read) {
    fields_.push_back(Field{std::string(key), p, {}, std::move(read)});
    return *this;
  }

  std::string name_;
  std::vector<Field> fields_;
  std::optional<size_t> array_min_;
  bool array_defaults_ = false;
  bool allow_array_ = true;
};

// Reads a text variant among `names`; anything else is "unknown variant".
std::expected<std::string, std::string> read_variant(const Ordered& j,
                                                     std::initializer_list<std::string_view> names);

}  // namespace corvane::json
