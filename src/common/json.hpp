// JSON values and records.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::json {

// A JSON value: object keys kept in ascending byte order at every depth.
using Value = nlohmann::json;
// A record written from its fields: keys kept in the order they were added.
using Ordered = nlohmann::ordered_json;

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr size_t kMaxDepth = 128;

// Parses JSON text keeping the document order of object keys and every
// repeated key (the strict record reader reports those as duplicates). Nesting
// deeper than kMaxDepth is refused. Errors read "<what> at line L column C".
std::expected<Ordered, std::string> parse_document(std::string_view text);

// Parses JSON text as a plain value: keys sorted, a repeated key keeps the last
// value.
std::expected<Value, std::string> parse_value(std::string_view text);

// Converts a parsed document to a plain value (sorted keys, last repeat wins).
Value to_value(const Ordered& doc);
// Converts a plain value to a document (same keys, ascending order).
Ordered to_document(const Value& value);
// The same, taking the texts of `value` rather than copying them.
Ordered to_document(Value&& value);

// Compact text. Strings that are not valid UTF-8 get U+FFFD, never an error.
std::string dump_compact(const Value& v);
std::string dump_compact(const Ordered& v);
// The same text, appended to `out` (a buffer kept for reuse).
void append_compact(std::string& out, const Value& v);
void append_compact(std::string& out, const Ordered& v);
// Appends `text` as a JSON string literal, quotes included, as dump_compact
// writes it (several times faster for long texts).
void append_string_literal(std::string& out, std::string_view text);
// How many bytes escaping adds to `text` in a JSON string; nothing when
// `text` is not valid UTF-8.
std::optional<size_t> escape_growth(std::string_view text);
// Writes `from` (valid UTF-8) escaped as the body of a JSON string to `to`;
// answers the length written. `to` may lie in `from`'s own buffer, at most
// `escape_growth(from)` bytes before it: each escape then only overwrites
// bytes already read.
size_t write_escaped(char* to, std::string_view from);
// Pretty text as stored on disk: two-space indent, no final line break.
std::string dump_pretty(const Value& v);
std::string dump_pretty(const Ordered& v);

// How the reader names a JSON value in "invalid type: {}, expected {}":
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe(const Ordered& v);

// Error texts of the reader.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(size_t len, std::string_view expected);
// `expected` lists the variant names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> expected);

}  // namespace corvane::json
