// Strict reading of JSON values into typed fields.
#include "common/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::json {

namespace {

// Fills a record's declared fields from a parsed document and stops at the first error. The
// header's builder calls queue each field with a closure that writes to the caller's variable;
// read then runs those closures, in document order for an object and in declared order for an
// array. Fields read before an error keep their new values, and the referenced variables must
// outlive the call.
bool names(const auto& field, std::string_view key) {
  return field.key == key || std::ranges::find(field.aliases, key) != field.aliases.end();
}

}  // namespace

bool RecordReader::null_is_absent(Presence p) {
  return p == Presence::kOptional || p == Presence::kDefaulted;
}

std::expected<void, std::string> RecordReader::read(const Ordered& j) const {
  if (j.is_object()) {
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, value] : j.get_ref<const Ordered::object_t&>()) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (!names(fields_[i], key)) continue;
        if (seen[i]) return std::unexpected(duplicate_field(fields_[i].key));
        // Marked before the null test, so a null key given again is still a duplicate.
        seen[i] = true;
        if (value.is_null() && null_is_absent(fields_[i].presence)) break;
        if (auto r = fields_[i].read(value); !r) return r;
        break;
      }
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::kRequired) {
        // A required any-JSON field reads a missing key as an error too.
        return std::unexpected(missing_field(fields_[i].key));
      }
    }
    return {};
  }
  if (j.is_array() && allow_array_) {
    // With three fields and array_min(1), min is 1: an empty array fails at position 0, while a
    // one-element array leaves the last two fields as they were. array_defaults_ takes precedence
    // over min.
    const size_t min = array_min_.value_or(fields_.size());
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i >= j.size()) {
        const bool needed = array_defaults_ ? fields_[i].presence == Presence::kRequired : i < min;
        if (needed) {
          return std::unexpected(
              invalid_length(i, fmt::format("struct {} with {} element{}", name_, fields_.size(),
                                            fields_.size() == 1 ? "" : "s")));
        }
        continue;
      }
      const Ordered& value = j[i];
      if (value.is_null() && null_is_absent(fields_[i].presence)) continue;
      if (auto r = fields_[i].read(value); !r) return r;
    }
    // Checked last, so the declared fields are already written when surplus elements are refused.
    if (j.size() > fields_.size()) {
      return std::unexpected(invalid_length(j.size(), "fewer elements in array"));
    }
    return {};
  }
  return std::unexpected(invalid_type(describe(j), expected_text()));
}

std::expected<std::string, std::string> read_variant(
    const Ordered& j, std::initializer_list<std::string_view> names) {
  if (!j.is_string()) return std::unexpected(invalid_type(describe(j), "variant identifier"));
  const auto& s = j.get_ref<const std::string&>();
  for (auto n : names) {
    if (n == s) return s;
  }
  return std::unexpected(unknown_variant(s, names));
}

}  // namespace corvane::json
