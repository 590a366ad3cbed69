// Reading the update settings from the environment and the build.
#include "services/updates/settings.hpp"

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "update_config_text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace corvane::updates {

namespace {

// Settles which feed address and which signing key the updater uses, and decides which addresses
// are acceptable. load_settings takes each value from the environment or else from the compiled
// JSON text, and validates them only once both are present. The address checks are layered: curl
// splits the text, check_fetch_url judges scheme and host, and check_endpoint adds the rule about
// the path. The only state kept is the compiled text, parsed once at first use.
constexpr std::string_view kFeedPath = "/download/latest.json";

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
  bool query_or_fragment = false;
};

// A part that is absent and a part curl cannot give both come back as nothing. The text is copied
// because curl allocates it and wants it returned through curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<UrlParts> split_url(std::string_view text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  // The explicit length of 5 keeps the leading NUL in the set; without it the literal would end
  // there and match nothing. A NUL inside the address must be refused because c_str() would show
  // curl only the part before it.
  if (!url || text.find_first_of(std::string_view("\0 \t\r\n", 5)) != std::string_view::npos)
    return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  parts.scheme = *scheme;
  parts.host = *host;
  parts.path = part(url.get(), CURLUPART_PATH).value_or("/");
  parts.query_or_fragment = part(url.get(), CURLUPART_QUERY).has_value() ||
                            part(url.get(), CURLUPART_FRAGMENT).has_value();
  return parts;
}

bool is_loopback(std::string host) {
  host = text::ascii_lower(host);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // curl gives IPv6 hosts in brackets, which inet_pton does not accept: "[::1]" is tested as
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// The variable's value when it is set, valid UTF-8 and not blank.
std::optional<std::string> from_env(std::string_view name) {
  auto value = env::get(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  auto trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unparsable compiled text, a missing key, a value that is not a string and a blank one all count
// as not set, so none of them is reported as an error.
std::optional<std::string> compiled(const char* key) {
  static const auto config = json::parse_value(kCompiledText);
  if (!config || !config->is_object()) return std::nullopt;
  auto it = config->find(key);
  if (it == config->end() || !it->is_string()) return std::nullopt;
  auto trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view compiled_text() {
  return kCompiledText;
}

std::expected<void, std::string> check_fetch_url(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return std::unexpected(fmt::format("`{}` is not a valid address", url));
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http" && is_loopback(parts->host)) return {};
  return std::unexpected(fmt::format("`{}` is refused: updates are fetched over https only", url));
}

std::expected<void, std::string> check_endpoint(std::string_view url) {
  if (auto ok = check_fetch_url(url); !ok) return ok;
  // Can be dereferenced without a test, since check_fetch_url has just split the same text
  // successfully.
  auto parts = split_url(url);
  if (!parts->path.ends_with(kFeedPath) || parts->query_or_fragment) {
    return std::unexpected(
        fmt::format("the update endpoint `{}` does not end in \"{}\"", url, kFeedPath));
  }
  return {};
}

std::expected<minisign::PublicKey, std::string> parse_key_setting(std::string_view text) {
  // The setting has two layers: the outer base64 gives back the text of the key file, which is
  // then parsed for the key itself.
  auto file = minisign::decode_base64(text::trim(text));
  if (!file) {
    return std::unexpected(fmt::format(
        "the update public key is not the base64 text of a key file: {}", file.error()));
  }
  auto key = minisign::parse_public_key_file(*file);
  if (!key) return std::unexpected(fmt::format("the update public key: {}", key.error()));
  return *key;
}

std::expected<std::optional<Settings>, std::string> load_settings() {
  // The two settings are resolved independently, so an endpoint from the environment can be
  // combined with the compiled-in key.
  auto endpoint = from_env("CORVANE_UPDATE_ENDPOINT");
  if (!endpoint) endpoint = compiled("update-endpoint");
  auto key_text = from_env("CORVANE_UPDATE_PUBKEY");
  if (!key_text) key_text = compiled("update-pubkey");
  // Comes before the checks: with one setting missing the result is nothing, even if the other is
  // malformed.
  if (!endpoint || !key_text) return std::nullopt;
  if (auto ok = check_endpoint(*endpoint); !ok) return std::unexpected(ok.error());
  auto key = parse_key_setting(*key_text);
  if (!key) return std::unexpected(key.error());
  return Settings{*endpoint, *key};
}

}  // namespace corvane::updates
