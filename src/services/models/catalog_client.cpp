// Requests to the model catalog service.
#include "services/models/catalog_client.hpp"

#include "common/http.hpp"
#include "services/service_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace corvane::models {

namespace {

// "404 Not Found"
std::string status_text(long status) {
  return fmt::format("{} {}", status, http::reason_phrase(status));
}

// Shared by the catalog and the manifest fetch, so a body that does not parse is reported in the
// same words by both and the parser's own reason is not passed on.
constexpr std::string_view kDecodeError = "error decoding response body";
// Shown on the screens that read a model's README or manifest when no catalog service is set.
constexpr std::string_view kNoCatalogService =
    "No model catalog is configured. Set CATALOG_API_BASE_URL to the address of the catalog "
    "service.";

// A failed GET: `in_body` once the response head had arrived.
struct GetFailure {
  bool in_body = false;
  std::string description;
};

// The client's one-line description of a transport failure of `url`.
std::string describe_failure(const http::Error& error, const std::string& url) {
  const std::string for_url = fmt::format(" for url ({})", url);
  // The kind alone does not tell these cases apart, so the start of the message decides. If the
  // HTTP client's wording changes, a failure lands in another branch here.
  if (error.kind == http::Error::Kind::BadUrl) {
    // A redirect to a refused scheme is reported while sending; the request
    // URL itself is checked before anything is sent.
    if (error.message.starts_with("error sending request")) {
      return "error following redirect" + for_url;
    }
    if (error.message.starts_with("unsupported URL scheme")) return "builder error" + for_url;
    return "builder error";
  }
  // The redirect limit arrives as an ordinary transport error and is recognised only by this piece
  // of its text.
  if (error.kind == http::Error::Kind::Transport &&
      error.message.find("redirects followed") != std::string::npos) {
    return "error following redirect" + for_url;
  }
  return "error sending request" + for_url;
}

// One GET with the shared client. A status outside 2xx ends the exchange
// without reading the body.
std::expected<http::Response, GetFailure> get(const std::string& url) {
  std::string body;
  // Set as soon as the status is known, whatever its value, so a later error can be told from one
  // that came before any reply.
  bool head_arrived = false;
  http::StreamHandlers handlers{
      .on_response =
          [&head_arrived](long status, const http::Headers&) {
            head_arrived = true;
            return status >= 200 && status <= 299;
          },
      .sink =
          [&body](std::string_view chunk) {
            body.append(chunk);
            return true;
          },
  };
  http::Request request;
  request.url = url;
  // The handlers hold references to `body` and `head_arrived`, so they must not be called after
  // this function returns.
  auto response = http::catalog_client().stream(request, handlers);
  if (!response) {
    // Callers word the two cases differently: fetch_catalog reports an error in the body as
    // "Invalid catalog JSON" and an earlier one as "Catalog request failed".
    if (head_arrived) return std::unexpected(GetFailure{true, "request or response body error"});
    return std::unexpected(GetFailure{false, describe_failure(response.error(), url)});
  }
  // The sink collected the bytes, so they are moved into the response for callers to read there. A
  // status outside 2xx is not made a GetFailure here, which is why each caller tests is_success
  // itself.
  response->body = std::move(body);
  return std::move(*response);
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Percent-encodes every byte of `id` but the unreserved ASCII characters.
std::string encode_path_segment(std::string_view id) {
  std::string out;
  for (char c : id) {
    // Plain char may be signed; without the cast a byte above 0x7F could be negative and would not
    // print as two hex digits.
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == '_' || b == '~';
    if (keep) {
      out += c;
    } else {
      // A slash is encoded too, so an id always stays one path segment: "a/b c" becomes
      // "a%2Fb%20c".
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

}  // namespace

std::expected<std::vector<ModelEntry>, std::string> fetch_catalog() {
  auto base = service_config::catalog_api_base_url();
  if (!base) return std::unexpected("catalog URL not configured");
  const std::string url = fmt::format("{}/api/catalog", *base);

  auto response = get(url);
  if (!response) {
    const auto& f = response.error();
    if (f.in_body) return std::unexpected(fmt::format("Invalid catalog JSON: {}", f.description));
    return std::unexpected(fmt::format("Catalog request failed: {}", f.description));
  }
  if (!is_success(response->status)) {
    return std::unexpected(
        fmt::format("Catalog HTTP {} for {}", status_text(response->status), url));
  }
  auto doc = json::parse_document(response->body);
  // Valid JSON of another shape, such as an object, is refused with the same text as a body that
  // does not parse.
  if (!doc || !doc->is_array()) {
    return std::unexpected(fmt::format("Invalid catalog JSON: {}", kDecodeError));
  }

  std::vector<ModelEntry> entries;
  // An upper bound, since elements that do not read are skipped below.
  entries.reserve(doc->size());
  for (const auto& element : *doc) {
    // An element that does not read is left out; the catalog stays usable.
    if (auto entry = read_model_entry(element)) entries.push_back(std::move(*entry));
  }
  // Stable, so entries with the same id keep the order the service sent them in, and
  // find_catalog_entry returns the one that was sent first.
  std::ranges::stable_sort(entries, {}, &ModelEntry::model_id);
  return entries;
}

std::optional<std::string> executor_readme_http_url(std::string_view executor_id) {
  auto base = service_config::catalog_api_base_url();
  // No value means that no service is configured; read_executor_readme turns that into the message
  // for the screen.
  if (!base) return std::nullopt;
  return fmt::format("{}/api/readme/{}", *base, encode_path_segment(executor_id));
}

std::expected<std::string, std::string> read_executor_readme(std::string_view executor_id) {
  auto url = executor_readme_http_url(executor_id);
  if (!url) {
    return std::unexpected(std::string(kNoCatalogService));
  }
  auto response = get(*url);
  if (!response) {
    const auto& f = response.error();
    if (f.in_body) {
      return std::unexpected(
          fmt::format("Failed to read README body for {}: {}", executor_id, f.description));
    }
    return std::unexpected(fmt::format("README request failed: {}", f.description));
  }
  if (!is_success(response->status)) {
    return std::unexpected(
        fmt::format("README HTTP {} for {}", status_text(response->status), *url));
  }
  // A reply without a Content-Type is decoded as well, with an empty string passed in its place.
  return http::decode_text(response->body, response->header("content-type").value_or(""));
}

std::expected<json::Value, std::string> fetch_model_manifest_json(std::string_view model_id) {
  auto base = service_config::catalog_api_base_url();
  if (!base) {
    return std::unexpected(std::string(kNoCatalogService));
  }
  const std::string url = fmt::format("{}/api/manifest/{}", *base, encode_path_segment(model_id));
  auto response = get(url);
  if (!response) {
    const auto& f = response.error();
    if (f.in_body) return std::unexpected(fmt::format("Invalid manifest JSON: {}", f.description));
    return std::unexpected(fmt::format("Manifest request failed: {}", f.description));
  }
  if (!is_success(response->status)) {
    return std::unexpected(fmt::format("Manifest HTTP {} for {} — is the models site running?",
                                       status_text(response->status), url));
  }
  auto value = json::parse_value(response->body);
  // Only a parse failure is refused. Unlike the catalog, which must be an array, the manifest may
  // be a JSON value of any type.
  if (!value) return std::unexpected(fmt::format("Invalid manifest JSON: {}", kDecodeError));
  return std::move(*value);
}

}  // namespace corvane::models
