// Serving the embedded interface files to the pages.
#include "services/desktop/assets.hpp"

#include "common/text.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace corvane::desktop {
namespace {

// Lets `unique_ptr` free the decoder state on every way out of `decompress`.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Runs the whole input through one decoder state, growing the output buffer until the stream ends.
// Answers nothing when the decoder cannot be created or the input is not exactly one complete
// stream.
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  size_t available_in = compressed.size();
  const uint8_t* next_in = compressed.data();
  // Starts at four times the input: 2000 bytes get 8000, and 1000 get the floor of 4096. The floor
  // also keeps the size above zero, without which doubling would never make room.
  std::vector<uint8_t> out(std::max<size_t>(compressed.size() * 4, 4096));
  size_t used = 0;
  for (;;) {
    // The output pointer is worked out anew on each pass because the resize below may move the
    // buffer. `used` carries the position across: once 4096 bytes are full, the next pass writes
    // at offset 4096 of 8192.
    size_t available_out = out.size() - used;
    uint8_t* next_out = out.data() + used;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    used = static_cast<size_t>(next_out - out.data());
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    // All input was given at once, so asking for more means the stream was cut
    // short; bytes left over after the end of the stream mean it is not one.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    // Cuts off the unused tail, so the size of the vector is the size of the file.
    out.resize(used);
    return out;
  }
}

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (text::ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

struct KnownType {
  std::string_view extension;
  std::string_view type;
};

// Extensions stand without the dot and in lower case, because `content_type_for` lowers the
// extension before comparing it.
constexpr std::array kKnownTypes{
    KnownType{"html", "text/html"},        KnownType{"js", "text/javascript"},
    KnownType{"mjs", "text/javascript"},   KnownType{"css", "text/css"},
    KnownType{"json", "application/json"}, KnownType{"map", "application/json"},
    KnownType{"svg", "image/svg+xml"},     KnownType{"png", "image/png"},
    KnownType{"jpg", "image/jpeg"},        KnownType{"jpeg", "image/jpeg"},
    KnownType{"gif", "image/gif"},         KnownType{"webp", "image/webp"},
    KnownType{"ico", "image/x-icon"},      KnownType{"woff", "font/woff"},
    KnownType{"woff2", "font/woff2"},      KnownType{"ttf", "font/ttf"},
    KnownType{"wasm", "application/wasm"}, KnownType{"txt", "text/plain"},
};

}  // namespace

// Keys are compared exactly, leading "/" included. The asset is decompressed anew on each call,
// and the caller owns the result.
std::optional<std::vector<uint8_t>> asset_bytes(std::span<const EmbeddedAsset> table,
                                                std::string_view key) {
  const auto it =
      std::find_if(table.begin(), table.end(), [&](const auto& a) { return a.path == key; });
  if (it == table.end()) return std::nullopt;
  return decompress(it->compressed);
}

std::string content_type_for(std::string_view path, std::span<const uint8_t> bytes) {
  // Without a "/", `rfind` gives `npos` and adding 1 wraps to 0, so the whole path is the name.
  // Cutting the folders off first keeps a dot in a folder name from passing for an extension.
  const std::string_view name = path.substr(path.rfind('/') + 1);
  // The last dot counts, so "app.min.js" is looked up as "js". An extension missing from the table
  // falls through to the look at the bytes.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string extension;
    for (const char c : name.substr(dot + 1)) extension.push_back(text::ascii_lower(c));
    for (const auto& known : kKnownTypes) {
      if (known.extension == extension) return std::string(known.type);
    }
  }

  const std::string_view head(reinterpret_cast<const char*>(bytes.data()),
                              std::min<size_t>(bytes.size(), 512));
  constexpr std::string_view kPngMagic{"\x89PNG\r\n\x1a\n", 8};
  if (head.starts_with(kPngMagic)) return "image/png";
  // HTML may start with blank space, so that is skipped before the comparison; a head that is
  // empty or all blank ends as "application/octet-stream".
  const size_t start = head.find_first_not_of(" \t\r\n\f");
  if (start != std::string_view::npos) {
    const std::string_view text = head.substr(start);
    if (starts_with_ignoring_case(text, "<!doctype html") ||
        starts_with_ignoring_case(text, "<html")) {
      return "text/html";
    }
  }
  return "application/octet-stream";
}

std::optional<PageResponse> serve_page(std::span<const EmbeddedAsset> table,
                                       std::string_view request_path) {
  // The slash goes before decoding, so an encoded "%2F" at the end is kept. "/" becomes empty here
  // and then "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = text::lossy_utf8(text::percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    // The candidates below put the "/" back in front.
    path.erase(0, 1);
  }

  // The order decides: "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and then the entry
  // document, so an unknown path gets "/index.html" too. The decoded path is only compared with
  // table keys and opens no file.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html",
                                              "/" + path + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto bytes = asset_bytes(table, key);
    // An asset that does not decompress is passed over like an absent one.
    if (!bytes) continue;
    PageResponse response;
    // The type is worked out before the bytes are moved into the body, since it may depend on
    // them.
    response.content_type = content_type_for(key, *bytes);
    response.body = std::move(*bytes);
    response.path = key;
    return response;
  }
  return std::nullopt;
}

std::string page_content_security_policy(std::string_view file_base) {
  // The origin is the base up to the path that holds the token.
  std::string origin;
  if (const auto scheme = file_base.find("://"); scheme != std::string_view::npos) {
    origin = std::string(file_base.substr(0, file_base.find('/', scheme + 3)));
  }
  // The leading space separates the origin from the source before it; with no origin both lists
  // simply end earlier.
  const std::string files = origin.empty() ? std::string() : " " + origin;
  return "img-src 'self' data: blob:" + files + "; media-src 'self' blob:" + files;
}

}  // namespace corvane::desktop
