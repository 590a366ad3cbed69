// The update feed document.
#pragma once

#include "services/updates/version.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::updates {

// The update feed document: one JSON object with
//   `version` (or `name`): the offered version; leading "v"s are ignored;
//   `notes`: optional text;
//   `pub_date`: optional RFC 3339 date-time;
//   `platforms`: {<platform key>: {`url`, `signature`}}, or `url` and
//   `signature` at the top level for every platform.

// The platform key of this build: "linux-x86_64" or "linux-aarch64".
std::string_view platform_key();

// True for an RFC 3339 date-time: "2026-01-31T09:30:00Z",
// "2026-01-31t09:30:00.25+05:30"; the date and the time of day must exist
// (a leap second is allowed).
bool is_rfc3339(std::string_view text);

struct Offer {
  std::string version;  // as offered, without leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

// Reads the feed and decides: nothing when the offered version is not above
// `current`; an offer with the package for `platform`; or an error text when
// the document is invalid or names no package for `platform`.
std::expected<std::optional<Offer>, std::string> read_feed(std::string_view body,
                                                           const Version& current,
                                                           std::string_view platform);

}  // namespace corvane::updates
