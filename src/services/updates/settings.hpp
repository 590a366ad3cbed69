// Where updates come from: the feed's address and the signing key.
#pragma once

#include "common/minisign.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::updates {

// Where updates come from: the feed's address and the key packages are signed
// with. Each comes from its variable in the environment the program was
// started with (never from a .env file: they decide the program's own code)
// when that is set and not blank, else from the value compiled into the
// program:
//   CORVANE_UPDATE_ENDPOINT  the feed, an https address ending in
//                            "/download/latest.json" (http only on loopback);
//   CORVANE_UPDATE_PUBKEY    the base64 text of a minisign public-key file.
// A build names neither unless its packager set them; without both the
// program never looks for updates.
struct Settings {
  std::string endpoint;
  minisign::PublicKey key;
};

// The compiled-in values: a JSON object with the keys `update-endpoint` and
// `update-pubkey`, each a string (empty: none).
std::string_view compiled_text();

// Nothing when either setting is missing; an error text when one is set but
// unusable.
std::expected<std::optional<Settings>, std::string> load_settings();

// The public-key setting: the base64 text of a public-key file.
std::expected<minisign::PublicKey, std::string> parse_key_setting(std::string_view text);

// Addresses updates may be fetched from: https, or http to a loopback host
// (127.0.0.0/8, ::1, localhost).
std::expected<void, std::string> check_fetch_url(std::string_view url);

// The endpoint setting: a fetchable address whose path ends in
// "/download/latest.json", without a query or fragment.
std::expected<void, std::string> check_endpoint(std::string_view url);

}  // namespace corvane::updates
