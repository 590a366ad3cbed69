// The embedded interface files and what the page service answers for them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// One file of the embedded interface: its request path ("/index.html",
// "/assets/App-x.js") and its brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const uint8_t> compressed;
};

// What the page service answers.
struct PageResponse {
  std::vector<uint8_t> body;
  std::string content_type;  // "text/html", "text/javascript", ...
  std::string path;          // the asset that was served, e.g. "/index.html"
};

// The decompressed bytes of `key` in `table`, or nothing when the key is
// absent or its bytes do not decompress.
std::optional<std::vector<uint8_t>> asset_bytes(std::span<const EmbeddedAsset> table,
                                                std::string_view key);

// The content type of a served file, from its name (and, for unknown names,
// its bytes).
std::string content_type_for(std::string_view path, std::span<const uint8_t> bytes);

// Answers a request for `request_path` (the path part of an address of the
// application's origin, still percent-encoded): one trailing "/" removed,
// percent-decoded, empty meaning index.html; then the path itself, the path
// with ".html", the path with "/index.html" and finally "/index.html" are
// tried. Nothing when not even the entry document can be produced.
std::optional<PageResponse> serve_page(std::span<const EmbeddedAsset> table,
                                       std::string_view request_path);

// The content security policy of the page's documents: images and media load
// only from the page's own origin, data and blob addresses, and the local file
// server whose addresses start with `file_base` ("http://127.0.0.1:<port>/<token>"),
// so text from outside cannot make the page fetch an address of its choosing.
std::string page_content_security_policy(std::string_view file_base);

}  // namespace corvane::desktop
