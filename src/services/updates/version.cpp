// Parsing and comparing semantic versions.
#include "services/updates/version.hpp"

#include <algorithm>
#include <charconv>

namespace corvane::updates {

namespace {

// Turns version text into a Version and puts two versions in order. Parsing peels the text from
// the right: the build part after the first plus, then the pre-release part after the first dash,
// and what remains must be exactly three numbers. Comparing goes the other way, from the numbers
// through the pre-release to the build identifiers. Identifiers stay text throughout and are
// judged numeric or not each time they are compared.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// "0" is accepted and "01" is not. A number too large for 64 bits gives nothing, through the error
// from from_chars.
std::optional<uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The callers depend on this to refuse stray dots.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers by value (they may be longer than any integer type, and
// build identifiers may have leading zeros), then by their text.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_digits(a);
  const bool nb = is_digits(b);
  // A numeric identifier ranks below one with letters or dashes: 1.0.0-1 comes before 1.0.0-alpha.
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  if (na) {
    auto strip = [](std::string_view s) {
      const size_t first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view() : s.substr(first);
    };
    const auto sa = strip(a);
    const auto sb = strip(b);
    // Without leading zeros the longer number is the larger, so 9 comes before 10; at equal
    // length, text order is numeric order.
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
  }
  // Numeric identifiers get here only with equal values, so "01" and "1" still differ, with "01"
  // first.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list begins with the whole of the other, the longer ranks higher: alpha comes before
  // alpha.1.
  return a.size() <=> b.size();
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // The plus is handled before the dash because build identifiers may contain dashes: "1.0.0+a-b"
  // has no pre-release part.
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    text = text.substr(0, plus);
  }
  const size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // Numeric pre-release identifiers have no leading zeros.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
        return std::nullopt;
      }
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]);
  auto minor = number(core[1]);
  auto patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases, 1.0.0 above 1.0.0-rc.1. compare_lists alone would say
  // the opposite, as the empty list is the shorter one.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Semantic Versioning ignores build metadata in precedence, but here it breaks ties: 1.0.0+2
  // ranks above 1.0.0+1, and both above 1.0.0.
  return compare_lists(a.build, b.build);
}

std::string to_string(const Version& v) {
  std::string s =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (size_t i = 0; i < v.pre.size(); ++i) s += (i == 0 ? "-" : ".") + v.pre[i];
  for (size_t i = 0; i < v.build.size(); ++i) s += (i == 0 ? "+" : ".") + v.build[i];
  return s;
}

}  // namespace corvane::updates
