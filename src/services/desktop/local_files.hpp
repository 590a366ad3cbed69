// What the local file server answers for an address path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::desktop {

// Local files served to the page (images, media, PDF) by the loopback file
// server (local_file_server.hpp): what to answer for an address path.

// The absolute path an address path names ("/home/u/a%20b.png" ->
// "/home/u/a b.png"); nothing when it is not absolute after decoding or holds
// a NUL.
std::optional<std::string> local_path_from_request(std::string_view request_path);

// A byte range of a file of `size` bytes, from a "Range" header value.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
// Nothing for no header or one this server ignores (several ranges, other
// units: the whole file is sent); an error when the range cannot be satisfied.
std::expected<std::optional<ByteRange>, std::string> parse_range(std::string_view header,
                                                                 uint64_t size);

// The content type of a local file by its extension (images, audio, video,
// PDF, text); "application/octet-stream" otherwise.
std::string local_content_type(std::string_view path);

struct LocalResponse {
  int status = 200;  // 200, 206, 403, 404, 416
  std::vector<std::pair<std::string, std::string>> headers;
  std::string path;     // the file to send
  uint64_t offset = 0;  // first byte sent
  uint64_t length = 0;  // bytes sent
};

// What to answer for a request of `request_path` with the "Range" header
// `range` (empty when absent): the status, the headers (Content-Type,
// Content-Length, Accept-Ranges, Content-Range) and the part of the file to
// send. Paths outside the asset scope answer 403, missing files and folders
// 404.
LocalResponse plan_local_response(std::string_view request_path, std::string_view range);

}  // namespace corvane::desktop
