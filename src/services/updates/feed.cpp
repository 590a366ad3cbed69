// Reading the update feed document.
#include "services/updates/feed.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

namespace corvane::updates {

namespace {

// Turns the raw text of an update feed into one of three outcomes: an offer, nothing, or an error
// text. read_feed parses the JSON, settles the version, then checks the optional texts, and only
// after that compares versions and looks for a package. A malformed date therefore fails the read
// even when no newer version is offered, while a missing package matters only for a newer one. The
// date check works on fixed character positions through the small digit helpers, and no state is
// kept between calls.
constexpr std::string_view kInvalid = "invalid update feed: ";

// The range is tested against the length before any character is read, so a caller may ask for
// positions beyond the end and simply gets false.
bool digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Checks neither bounds nor characters: the same range must have passed digits() first. The
// callers here read at most four digits, so the int cannot overflow.
int value(std::string_view s, size_t at, size_t count) {
  int v = 0;
  for (size_t i = at; i < at + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Century years need the second test: 1900 is divisible by 100 but not by 400 and is no leap year,
// while 2000 is one.
bool leap_year(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must already be 1 to 12, because it indexes the table directly. is_rfc3339 relies on
// its || chain for that, testing the month before it calls this.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

std::unexpected<std::string> invalid(std::string_view what) {
  return std::unexpected(fmt::format("{}{}", kInvalid, what));
}

// An optional text field: absent or null gives nothing.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Value& doc,
                                                                     const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return invalid(fmt::format("`{}` must be text, not {}", key, json::describe(*it)));
  }
  return it->get<std::string>();
}

}  // namespace

// Chosen at compile time, so a build for another processor stops with an error instead of
// producing a program without a key.
std::string_view platform_key() {
#if defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__x86_64__)
  return "linux-x86_64";
#else
#error "no update platform key for this processor"
#endif
}

bool is_rfc3339(std::string_view s) {
  // date-fullyear "-" date-month "-" date-mday
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2)) {
    return false;
  }
  const int year = value(s, 0, 4);
  const int month = value(s, 5, 2);
  const int day = value(s, 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // "T" time-hour ":" time-minute ":" time-second
  if (s[10] != 'T' && s[10] != 't') return false;
  // The earlier demand for at least 20 characters covers these positions and also s[19], the first
  // character after the seconds, which is read without a test of its own.
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2))
    return false;
  if (value(s, 11, 2) > 23 || value(s, 14, 2) > 59 || value(s, 17, 2) > 60) return false;
  size_t at = 19;
  // [time-secfrac]
  if (s[at] == '.') {
    ++at;
    const size_t first = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs at least one digit after it: "09:30:00.Z" is refused.
    if (at == first) return false;
  }
  // time-offset: "Z" / ("+" / "-") time-hour ":" time-minute
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  // The fraction loop may have stopped at the end of the text, so the length is tested again
  // before s[at] is read.
  if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return false;
  // digits() vouches only for its own two positions; the colon at at + 3 needs its own bound.
  if (!digits(s, at + 1, 2) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2))
    return false;
  if (value(s, at + 1, 2) > 23 || value(s, at + 4, 2) > 59) return false;
  // Nothing may follow the offset. In "2026-01-31t09:30:00.25+05:30" the sign is at 22, and 22 + 6
  // is the full length of 28.
  return at + 6 == s.size();
}

std::expected<std::optional<Offer>, std::string> read_feed(std::string_view body,
                                                           const Version& current,
                                                           std::string_view platform) {
  auto parsed = json::parse_value(body);
  if (!parsed) return invalid(parsed.error());
  const json::Value& doc = *parsed;
  if (!doc.is_object())
    return invalid(fmt::format("expected an object, not {}", json::describe(doc)));

  auto version_it = doc.find("version");
  // `name` stands in only when `version` is absent or null; a `version` of another type is an
  // error and does not fall back.
  if (version_it == doc.end() || version_it->is_null()) version_it = doc.find("name");
  if (version_it == doc.end() || version_it->is_null()) return invalid("missing field `version`");
  if (!version_it->is_string()) {
    return invalid(fmt::format("`version` must be text, not {}", json::describe(*version_it)));
  }
  // This view points into the parsed document, which stays alive until the function returns.
  std::string_view version_text = version_it->get_ref<const std::string&>();
  while (version_text.starts_with('v')) version_text.remove_prefix(1);
  auto version = parse_version(version_text);
  if (!version) {
    return invalid(
        fmt::format("`{}` is not a semantic version", version_it->get_ref<const std::string&>()));
  }

  Offer offer;
  offer.version = std::string(version_text);
  auto notes = optional_text(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  offer.notes = std::move(*notes);
  auto pub_date = optional_text(doc, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // The outer value is the expected's, the inner one the optional's: an absent date skips the
  // check.
  if (*pub_date && !is_rfc3339(**pub_date)) {
    return invalid(fmt::format("`pub_date` \"{}\" is not an RFC 3339 date-time", **pub_date));
  }
  offer.pub_date = std::move(*pub_date);

  // Equal versions also end here, before the package is looked up, so a feed without a package for
  // this platform is no error while the program is up to date.
  if (compare(*version, current) <= 0) return std::nullopt;

  // The package: this platform's entry when `platforms` has one, else the
  // top-level `url` and `signature`.
  const json::Value* source = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) {
      return invalid(
          fmt::format("`platforms` must be an object, not {}", json::describe(*platforms)));
    }
    if (auto entry = platforms->find(platform); entry != platforms->end()) {
      if (!entry->is_object()) {
        return invalid(fmt::format("`platforms.{}` must be an object, not {}", platform,
                                   json::describe(*entry)));
      }
      // The entry replaces the top level as a whole: a `url` found here is never paired with a
      // top-level `signature`. Without an entry for this platform, the top level stays the source.
      source = &*entry;
    }
  }
  auto url = source->find("url");
  auto signature = source->find("signature");
  if (url == source->end() || !url->is_string() || signature == source->end() ||
      !signature->is_string()) {
    return std::unexpected(
        fmt::format("the update feed offers {} without a package and signature for {}",
                    offer.version, platform));
  }
  offer.url = url->get<std::string>();
  offer.signature = signature->get<std::string>();
  return offer;
}

}  // namespace corvane::updates
