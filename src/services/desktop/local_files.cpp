// Answers for local file addresses: paths, types and byte ranges.
#include "services/desktop/local_files.hpp"

#include "common/text.hpp"
#include "services/desktop/grant.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace corvane::desktop {
namespace {

// Turns an address path and a Range value into a plan for the answer: status, headers and which
// bytes of which file to send. The plan is built in a fixed order: decode the path, test it
// against the scope, stat the file, then fit the range to its size, and the first step that fails
// sets the status. No file is opened or read here, and nothing is kept between calls.
constexpr std::string_view kNotSatisfiable = "range not satisfiable";

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; a value too large for 64 bits saturates, which the
// range rules then treat like any other too-large position.
std::optional<uint64_t> parse_position(std::string_view s) {
  // Without this, "bytes=-" would count as a suffix of zero and be answered with 416 instead of
  // being ignored.
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap. Once saturated, n stays at the maximum,
    // and later characters are still checked to be digits.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      n = std::numeric_limits<uint64_t>::max();
    } else {
      n = n * 10 + digit;
    }
  }
  return n;
}

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are lower case and without the dot, because the lookup compares them with a lowered
// extension.
constexpr std::array kContentTypes = {
    ContentType{"png", "image/png"},       ContentType{"jpg", "image/jpeg"},
    ContentType{"jpeg", "image/jpeg"},     ContentType{"gif", "image/gif"},
    ContentType{"webp", "image/webp"},     ContentType{"svg", "image/svg+xml"},
    ContentType{"bmp", "image/bmp"},       ContentType{"ico", "image/x-icon"},
    ContentType{"avif", "image/avif"},     ContentType{"tif", "image/tiff"},
    ContentType{"tiff", "image/tiff"},     ContentType{"mp3", "audio/mpeg"},
    ContentType{"wav", "audio/wav"},       ContentType{"ogg", "audio/ogg"},
    ContentType{"oga", "audio/ogg"},       ContentType{"flac", "audio/flac"},
    ContentType{"m4a", "audio/mp4"},       ContentType{"aac", "audio/aac"},
    ContentType{"opus", "audio/ogg"},      ContentType{"weba", "audio/webm"},
    ContentType{"mp4", "video/mp4"},       ContentType{"m4v", "video/mp4"},
    ContentType{"webm", "video/webm"},     ContentType{"ogv", "video/ogg"},
    ContentType{"mov", "video/quicktime"}, ContentType{"mkv", "video/x-matroska"},
    ContentType{"pdf", "application/pdf"}, ContentType{"txt", "text/plain"},
    ContentType{"md", "text/plain"},       ContentType{"json", "application/json"},
    ContentType{"html", "text/html"},
};

}  // namespace

std::optional<std::string> local_path_from_request(std::string_view request_path) {
  auto path = text::percent_decode(request_path);
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The path later goes to stat as a C string, which would end at the NUL, so the scope check and
  // stat would see different paths.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// The outer error becomes a 416, while an empty optional means the whole file is sent. With a size
// of 1000, "bytes=200-299" gives start 200 and length 100, and "bytes=900-" gives start 900 and
// length 100.
std::expected<std::optional<ByteRange>, std::string> parse_range(std::string_view header,
                                                                 uint64_t size) {
  header = trim_ows(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() ||
      !std::ranges::equal(header.substr(0, kUnit.size()), kUnit,
                          [](char a, char b) { return text::ascii_lower(a) == b; })) {
    return std::nullopt;
  }
  const auto spec = trim_ows(header.substr(kUnit.size()));
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = spec.substr(0, dash);
  const auto last = spec.substr(dash + 1);

  if (first.empty()) {
    // The last `suffix` bytes.
    const auto suffix = parse_position(last);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return std::unexpected(std::string(kNotSatisfiable));
    // A suffix longer than the file takes all of it: "bytes=-500" of 200 bytes gives start 0 and
    // length 200.
    const uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const auto start = parse_position(first);
  if (!start) return std::nullopt;
  uint64_t end = std::numeric_limits<uint64_t>::max();
  if (!last.empty()) {
    const auto parsed = parse_position(last);
    // A reversed range such as "bytes=5-2" is malformed, so it is ignored rather than answered
    // with 416.
    if (!parsed || *parsed < *start) return std::nullopt;
    end = *parsed;
  }
  // Must come before the clamp below: it also turns away a size of 0, for which size - 1 would
  // wrap around.
  if (*start >= size) return std::unexpected(std::string(kNotSatisfiable));
  end = std::min(end, size - 1);
  return ByteRange{*start, end - *start + 1};
}

std::string local_content_type(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last path component is searched, so the dot in "/a.d/readme" is not taken for an
  // extension.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = text::ascii_lower(name.substr(dot + 1));
    for (const auto& entry : kContentTypes) {
      if (entry.extension == extension) return std::string(entry.type);
    }
  }
  return "application/octet-stream";
}

LocalResponse plan_local_response(std::string_view request_path, std::string_view range) {
  LocalResponse out;
  const auto path = local_path_from_request(request_path);
  if (!path) {
    out.status = 404;
    return out;
  }
  // Tested before stat, so a path outside the scope gets 403 whether or not it exists.
  if (!scope_allows_path(fs_scope(), *path)) {
    out.status = 403;
    return out;
  }
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = 404;
    return out;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const auto part = parse_range(range, size);
  if (!part) {
    out.status = 416;
    out.headers = {{"Content-Range", fmt::format("bytes */{}", size)}, {"Content-Length", "0"}};
    return out;
  }
  // Set only once nothing can be refused any more, so error answers carry an empty path.
  out.path = *path;
  out.headers.emplace_back("Content-Type", local_content_type(*path));
  // Tests the inner optional, as the error case has already returned.
  if (const auto& r = *part) {
    out.status = 206;
    out.offset = r->start;
    out.length = r->length;
    out.headers.emplace_back("Content-Length", std::to_string(r->length));
    out.headers.emplace_back("Accept-Ranges", "bytes");
    // The end position is inclusive: start 200 and length 100 of 1000 bytes gives "bytes
    // 200-299/1000". Length is at least 1 here, so the subtraction cannot wrap.
    out.headers.emplace_back(
        "Content-Range", fmt::format("bytes {}-{}/{}", r->start, r->start + r->length - 1, size));
  } else {
    out.status = 200;
    out.length = size;
    out.headers.emplace_back("Content-Length", std::to_string(size));
    out.headers.emplace_back("Accept-Ranges", "bytes");
  }
  return out;
}

}  // namespace corvane::desktop
