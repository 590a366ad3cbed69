// Semantic versions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::updates {

// A semantic version: MAJOR.MINOR.PATCH, then an optional "-" and dot-separated
// pre-release identifiers, then an optional "+" and build identifiers.
struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// Reads a version strictly: no leading zeros in numbers or numeric
// pre-release identifiers, no empty identifiers, only [0-9A-Za-z-] in them.
std::optional<Version> parse_version(std::string_view text);

// The order in which updates are offered: major, minor and patch; then a
// version with pre-release identifiers before the same version without; then
// the build identifiers (none before some). Identifier lists are compared one
// identifier at a time: numbers by value and before words, words by their
// bytes, and a list that is a prefix of the other first.
std::strong_ordering compare(const Version& a, const Version& b);

std::string to_string(const Version& v);

}  // namespace corvane::updates
