// The program's HTTP client.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel.hpp"

namespace corvane::http {

// The program's HTTP client, a thin layer over libcurl.
//
// - Only http and https URLs are fetched, for the first request and for every
//   redirect. Redirects are followed (up to `ClientOptions::max_redirects`).
// - TLS certificates and host names are always verified.
// - A response with any status (404, 500, ...) is a successful result; errors
//   are transport failures only: a refused URL, DNS, connect, TLS, a time-out,
//   or a cancel.

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  // Sent as given. When there is a body and no Content-Type header, none is sent.
  std::optional<std::string> body{};
  // Limit on the whole exchange, body included. Unset: the client's default.
  // Zero: no limit, whatever the client's default.
  std::optional<std::chrono::milliseconds> timeout{};
  // Limit on establishing the connection. Unset: the client's default.
  std::optional<std::chrono::milliseconds> connect_timeout{};
};

struct Response {
  long status = 0;
  // Headers of the final response (after redirects) in arrival order, names
  // lower-cased, values trimmed. Interim (1xx) and redirect responses' headers
  // are not included.
  Headers headers;
  // The body when buffered (`Client::send`); empty for `Client::stream`.
  std::string body;
  // The URL the final response came from.
  std::string url;

  // Value of the first header named `name` (any case), if present.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body decoded with the charset of its Content-Type (see `decode_text`).
  std::string text() const;
};

struct Error {
  enum class Kind {
    // DNS, connect, TLS, protocol or I/O failure; also too many redirects and
    // a request header that cannot be sent (CR, LF or NUL in it).
    Transport,
    // The total or connect time limit ran out.
    Timeout,
    // A cancel token was raised, or a sink asked to stop. The message is
    // exactly "cancelled".
    Cancelled,
    // The URL (or a redirect's target) is malformed or not http/https. A
    // request URL is checked before any network access.
    BadUrl,
  };

  Kind kind = Kind::Transport;
  // Human-readable. Transport failures and time-outs read
  // "error sending request for url (URL): <reason>".
  std::string message;

  bool cancelled() const { return kind == Kind::Cancelled; }
};

template <typename T>
using Result = std::expected<T, Error>;

// How `Client::stream` hands a response over. Only `sink` is required.
//
// Order of calls: `on_response` exactly once (if the transfer got as far as a
// final response), then `sink`/`on_progress` per chunk of the body. Callbacks
// run on the calling thread, inside `stream`. An exception thrown by a callback
// stops the transfer and propagates out of `stream`.
struct StreamHandlers {
  // Called with the final response's status and headers, before the first body
  // byte is given to `sink` (or at the end, when there is no body). Return
  // true to receive the body; false to skip it: the transfer ends and `stream`
  // returns the response without error. Lets a download tell 200 from 206 or
  // from an error status before it writes anything.
  std::function<bool(long status, const Headers& headers)> on_response{};
  // Receives the body in order. Return false to stop: `stream` then fails
  // with `Error::Kind::Cancelled`.
  std::function<bool(std::string_view chunk)> sink{};
  // Called after each chunk: bytes received so far of this response's body,
  // and its Content-Length when the server sent one (for a 206, the length of
  // the part, not of the whole file).
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress{};
  // Polled during the transfer (at least about once a second, even while no
  // data arrives); once raised, `stream` fails with `Error::Kind::Cancelled`.
  const CancelToken* cancel = nullptr;
  // Polled like `cancel`, for callers whose stop signal is not a token; true
  // stops the transfer the same way.
  std::function<bool()> stop_requested{};
};

// A transfer that moves fewer than `bytes_per_second` bytes a second on
// average over `window` fails as a time-out.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds window{60};
};

struct ClientOptions {
  std::string user_agent = "corvane/0.1";
  // Defaults for requests that leave their own unset. Unset: no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  std::optional<std::chrono::milliseconds> connect_timeout{};
  long max_redirects = 10;
  // Unset: a stalled transfer waits until the time limit, if any.
  std::optional<LowSpeedLimit> low_speed{};
  // Size of the receive buffer, and so the largest chunk `stream` hands over:
  // each chunk holds what one receive brought, up to this size. Unset:
  // libcurl's default (16 KiB).
  std::optional<long> buffer_size{};
};

// Holds default options; cheap to copy. Safe to use from many threads at once:
// every request runs on its own libcurl handle.
class Client {
 public:
  Client() : Client(ClientOptions{}) {}
  explicit Client(ClientOptions options);

  const ClientOptions& options() const { return options_; }

  // Sends `request` and buffers the whole body into `Response::body`.
  Result<Response> send(const Request& request, const CancelToken* cancel = nullptr) const;
  Result<Response> get(std::string url, const CancelToken* cancel = nullptr) const;

  // Sends `request` and hands the body to `handlers.sink` as it arrives;
  // `Response::body` stays empty.
  Result<Response> stream(const Request& request, const StreamHandlers& handlers) const;

 private:
  ClientOptions options_;
};

// The standard reason phrase of an HTTP status ("Not Found" for 404), or
// "<unknown status code>".
std::string_view reason_phrase(long status);

// The process-wide client for the model catalog service: 45-second time-out
// on every request.
Client& catalog_client();

// The charset parameter of a Content-Type value, lower-cased and unquoted, e.g.
// "utf-8" for `text/html; charset="UTF-8"`; nullopt when there is none.
std::optional<std::string> charset_of(std::string_view content_type);

// Decodes `body` to UTF-8 according to the charset of `content_type`:
// UTF-8 when none is given or the name is unknown; ISO-8859-1 and its aliases
// (latin1, us-ascii, windows-1252, ...) as windows-1252, the way web browsers
// read them; UTF-16LE/BE. A byte-order mark overrides the charset and is
// dropped. Ill-formed input never fails: it decodes to U+FFFD.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace corvane::http
