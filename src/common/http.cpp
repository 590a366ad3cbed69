// The HTTP client over libcurl: URL checks, transfers, redirects and decoding.
#include "common/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>

#include "common/text.hpp"

namespace corvane::http {

namespace {

// Runs one HTTP request at a time over libcurl and turns response bodies into UTF-8 text. Both the
// buffering and the streaming client calls end in the same perform routine, which checks the URL,
// builds a fresh handle and blocks until the transfer ends. Meanwhile libcurl calls back for
// headers, body pieces and progress, and these callbacks share one Transfer object that holds the
// headers, the gathered bytes and the reason for stopping. A callback can only tell libcurl to
// abort, so perform reads that object afterwards, in a fixed order, to choose between an
// exception, a cancel, an error and a response. Decoding is separate: a byte-order mark decides
// first, then the charset parameter, then UTF-8.
constexpr const char* kAllowedProtocols = "http,https";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The result is a view into the caller's characters, so it lives no longer than they do. Text of
// nothing but spaces gives an empty view.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// curl_global_init is not thread-safe; run it once before any handle exists.
void ensure_curl_initialized() {
  // A function-local static is initialized once even when several threads arrive together; the
  // later ones wait for the first to finish.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// One deleter serves all three libcurl types: overload resolution on the pointer type picks the
// matching cleanup call, and unique_ptr skips it for null.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlDeleter>;

Error bad_url(std::string message) {
  return Error{Error::Kind::BadUrl, std::move(message)};
}

Error cancelled_error() {
  return Error{Error::Kind::Cancelled, "cancelled"};
}

// Checks the request URL before anything touches the network.
std::optional<Error> check_url(const std::string& url) {
  CurlUrl parsed(curl_url());
  // A null handle means the allocation failed, which says nothing about the URL, so it is reported
  // as Transport and not as BadUrl.
  if (!parsed) return Error{Error::Kind::Transport, "out of memory"};
  // CURLU_NON_SUPPORT_SCHEME lets the parser accept schemes libcurl does not know, so that such a
  // URL reaches the check below and gets the message naming its scheme instead of a general parse
  // error.
  if (CURLUcode rc =
          curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return bad_url(fmt::format("invalid URL ({}): {}", url, curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return bad_url(fmt::format("invalid URL ({}): no scheme", url));
  }
  // The scheme is copied before curl_free releases libcurl's string; `name` is used in the message
  // further down.
  std::string name = text::ascii_lower(scheme);
  curl_free(scheme);
  if (name != "http" && name != "https") {
    return bad_url(fmt::format(
        "unsupported URL scheme \"{}\" in {} (only http and https are allowed)", name, url));
  }
  return std::nullopt;
}

// Compares without regard to case, so it works both for the caller's request headers, in whatever
// case they were written, and for the lower-cased response headers.
bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers,
                             [&](const Header& h) { return text::ascii_iequals(h.name, name); });
}

// State shared with libcurl's callbacks for one transfer.
struct Transfer {
  CURL* curl = nullptr;
  const StreamHandlers* handlers = nullptr;

  Headers headers{};  // of the response being received
  bool in_header_block = false;

  bool announced = false;  // on_response has been called
  bool skip_body = false;  // on_response declined the body
  // Kept apart from libcurl's result code because a stop from the body callback surfaces as a
  // plain write error; perform tests this flag before it looks at the code.
  bool cancelled = false;  // token raised or sink said stop
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total{};
  // An exception must not unwind through libcurl's C frames, so the body callback, and the
  // progress callback's flush, park it here and abort the transfer.
  std::exception_ptr failure{};  // thrown by a handler; rethrown after the transfer

  // libcurl hands the body over in pieces of at most CURL_MAX_WRITE_SIZE,
  // whatever its receive buffer. With a larger buffer, the pieces of one
  // receive are gathered here and handed on as one chunk of up to
  // `chunk_size` bytes: when it is full, when libcurl reports progress
  // between receives, and at the end of the transfer.
  size_t chunk_size = 0;  // 0: every piece is a chunk
  std::string pending{};

  // Either source is enough to stop, and both may be unset.
  bool cancel_requested() const {
    return (handlers->cancel != nullptr && handlers->cancel->cancelled()) ||
           (handlers->stop_requested && handlers->stop_requested());
  }

  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // Gives no length when a Transfer-Encoding is present, since the body is then framed by that
  // encoding and not by Content-Length. The first content-length header decides: "1234" gives
  // 1234, while "12a", an empty value or a number too large for 64 bits gives nullopt.
  std::optional<std::uint64_t> content_length() const {
    if (has_header(headers, "transfer-encoding")) return std::nullopt;
    for (const Header& h : headers) {
      // An exact comparison is enough here because on_header stores names lower-cased.
      if (h.name != "content-length") continue;
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
      if (ec == std::errc{} && end == h.value.data() + h.value.size()) return n;
      return std::nullopt;
    }
    return std::nullopt;
  }

  // Gives one chunk to the sink; false when the sink asked to stop.
  bool deliver(std::string_view chunk) {
    // Counted before the sink runs, so the progress call that follows a chunk already includes it.
    received += chunk.size();
    if (!handlers->sink(chunk)) {
      cancelled = true;
      return false;
    }
    if (handlers->on_progress) handlers->on_progress(received, total);
    return true;
  }

  // Takes one piece from libcurl; false when the sink asked to stop.
  bool take(std::string_view piece) {
    // Pieces never exceed CURL_MAX_WRITE_SIZE (16384 bytes by default), so with a chunk size up to
    // that, or 0, there is nothing to gain from gathering and each piece goes straight on without
    // a copy.
    if (chunk_size <= CURL_MAX_WRITE_SIZE) return deliver(piece);
    // A piece may complete one chunk and begin the next. With a chunk size of 40000 and pieces of
    // 16384, two pieces leave 32768 pending; the third gives 7232 bytes to fill the chunk, which
    // is flushed, and its other 9152 start the new one.
    while (!piece.empty()) {
      if (pending.capacity() < chunk_size) pending.reserve(chunk_size);
      const size_t room = chunk_size - pending.size();
      // substr cuts its length to what the piece holds, so a piece smaller than the room is
      // appended whole.
      pending.append(piece.substr(0, room));
      piece.remove_prefix(std::min(room, piece.size()));
      if (pending.size() == chunk_size && !flush()) return false;
    }
    return true;
  }

  // Hands on what has been gathered; false when the sink asked to stop.
  bool flush() {
    if (pending.empty()) return true;
    // The sink gets a view into `pending`, which is cleared right after; a sink that wants to keep
    // the bytes must copy them before it returns.
    const bool go_on = deliver(pending);
    pending.clear();
    return go_on;
  }

  // Hands the final response's status and headers over, once.
  void announce() {
    if (announced) return;
    // Set before the handler runs, so that on_response is not called a second time even if it
    // throws.
    announced = true;
    // Taken before on_response and before the first chunk, so every progress call of this response
    // reports the same total.
    total = content_length();
    if (handlers->on_response) skip_body = !handlers->on_response(status(), headers);
  }
};

// Collects the headers of each response; a status line starts a new set, so
// only the final response's remain at the end. Lines after the blank line
// that ends a header block are trailers and are ignored.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  // libcurl calls this once per complete header line, for each response in turn: interim ones,
  // redirects and the final one. With a redirect, the 302's status line and headers are stored
  // first, then dropped when the next "HTTP/" line arrives.
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    t.headers.clear();
    t.in_header_block = true;
  } else if (line.empty()) {
    t.in_header_block = false;
  } else if (t.in_header_block) {
    // Tested before the search for a colon, because a continuation line may contain one and would
    // otherwise be taken for a new header. With no header stored yet there is nothing to continue,
    // and the line goes to the colon test.
    if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
      // Obsolete line folding: continues the previous value.
      t.headers.back().value += ' ';
      t.headers.back().value += trim_ascii(line);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      t.headers.push_back(Header{text::ascii_lower(trim_ascii(line.substr(0, colon))),
                                 std::string(trim_ascii(line.substr(colon + 1)))});
    }
  }
  // Anything other than the full count would make libcurl fail the transfer, so ignored lines
  // report it too.
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    // Checked before the piece is handed on, so once a stop is requested no more of the body
    // reaches the sink from here.
    if (t.cancel_requested()) {
      t.cancelled = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t.announce();
    // Declining the body ends the transfer with a write error, which perform accepts as success
    // when skip_body is set.
    if (t.skip_body) return CURL_WRITEFUNC_ERROR;
    // libcurl may call with no data for an empty body. Returning 0 then equals the count and means
    // success; the response has already been announced above.
    if (n == 0) return 0;
    if (!t.take(std::string_view(data, n))) return CURL_WRITEFUNC_ERROR;
    return n;
  } catch (...) {
    t.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// libcurl calls this after every round of receiving while data flows, and
// about once a second while idle.
int on_xferinfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel_requested()) {
    t.cancelled = true;
    // A nonzero result makes libcurl abort the transfer.
    return 1;
  }
  try {
    // Hands on a partly filled chunk, so bytes from a slow server do not wait in `pending` until a
    // whole chunk has gathered.
    return t.flush() ? 0 : 1;
  } catch (...) {
    t.failure = std::current_exception();
    return 1;
  }
}

Error transfer_error(CURL* h, CURLcode rc, const std::string& url, const char* error_buffer) {
  // Prefers the text libcurl wrote to the error buffer, which is more specific, and falls back on
  // the general text for the code when the buffer is empty.
  std::string reason(trim_ascii(error_buffer));
  if (reason.empty()) reason = curl_easy_strerror(rc);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    // The request URL passed `check_url`, so a redirect led elsewhere.
    char* target = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &target);
    // The effective URL differs from the requested one only after a redirect; if they are equal,
    // libcurl's own reason stays.
    if (target != nullptr && url != target) {
      reason = fmt::format("redirect to {} refused (only http and https are allowed)", target);
    }
  }
  std::string message = fmt::format("error sending request for url ({}): {}", url, reason);
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error{Error::Kind::Timeout, std::move(message)};
    case CURLE_ABORTED_BY_CALLBACK:
      return cancelled_error();
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Error{Error::Kind::BadUrl, std::move(message)};
    // Too many redirects, DNS, connection and TLS failures, among others, end up here.
    default:
      return Error{Error::Kind::Transport, std::move(message)};
  }
}

// curl_slist_append returns null on failure and leaves the old list intact, still owned by `list`,
// so the caller can simply return.
bool append(CurlList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  // The append gives back the head of the list, which is the old pointer unless the list was
  // empty. Without the release above, reset would free the very list it is about to hold.
  list.reset(next);
  return true;
}

// Runs one request on a fresh handle, feeding the body to `handlers`.
Result<Response> perform(const ClientOptions& options, const Request& request,
                         const StreamHandlers& handlers) {
  if (auto error = check_url(request.url)) return std::unexpected(std::move(*error));
  // A request that is already cancelled ends here, before a handle is created or a connection
  // opened.
  if ((handlers.cancel != nullptr && handlers.cancel->cancelled()) ||
      (handlers.stop_requested && handlers.stop_requested())) {
    return std::unexpected(cancelled_error());
  }

  ensure_curl_initialized();
  CurlHandle handle(curl_easy_init());
  if (!handle) {
    return std::unexpected(
        Error{Error::Kind::Transport,
              fmt::format("error sending request for url ({}): cannot create a curl handle",
                          request.url)});
  }
  CURL* h = handle.get();

  CurlList header_list;
  for (const Header& header : request.headers) {
    // These lines reach libcurl as C strings inside an HTTP header block: CR or LF would start
    // another header, NUL would cut the line short, and a colon in the name would move the split
    // between name and value.
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (header.name.empty() || std::ranges::any_of(header.name, bad) ||
        std::ranges::any_of(header.value, bad) || header.name.find(':') != std::string::npos) {
      return std::unexpected(
          Error{Error::Kind::Transport,
                fmt::format("error sending request for url ({}): invalid header \"{}\"",
                            request.url, header.name)});
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line =
        header.value.empty() ? header.name + ";" : fmt::format("{}: {}", header.name, header.value);
    if (!append(header_list, line))
      return std::unexpected(Error{Error::Kind::Transport, "out of memory"});
  }
  // Keep libcurl from adding headers of its own the caller did not ask for.
  std::vector<std::string> suppressed{"Expect:"};
  // Given a body, libcurl would otherwise add a form content type of its own.
  if (request.body && !has_header(request.headers, "content-type")) {
    suppressed.emplace_back("Content-Type:");
  }
  for (const std::string& line : suppressed) {
    // A line with a name, a colon and no value tells libcurl to leave that header out. The last
    // character is cut to compare the bare name ("Expect:" becomes "Expect"), so a header the
    // caller set is not suppressed.
    if (!has_header(request.headers, line.substr(0, line.size() - 1)) &&
        !append(header_list, line)) {
      return std::unexpected(Error{Error::Kind::Transport, "out of memory"});
    }
  }

  std::array<char, CURL_ERROR_SIZE + 1> error_buffer{};
  Transfer transfer{.curl = h, .handlers = &handlers};
  // Left at 0 when no buffer size is set, which makes take() pass each piece on directly.
  if (options.buffer_size) transfer.chunk_size = static_cast<size_t>(*options.buffer_size);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  // The protocol list has to be applied to redirects too: check_url sees only the first URL, and
  // later targets are chosen by the server.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // signals and threads do not mix
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer.data());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Progress reporting is off by default in libcurl, and on_xferinfo would then not be called: no
  // cancel while idle and no flush between receives.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_xferinfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  // The test is whether the optional is set, not its value, so a request's explicit zero wins over
  // the client's default and reaches libcurl, where 0 means no limit.
  if (auto timeout = request.timeout ? request.timeout : options.timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout->count()));
  }
  // Follows the same choice as the total limit, but here libcurl takes 0 as its built-in connect
  // time-out and not as no limit.
  if (auto timeout = request.connect_timeout ? request.connect_timeout : options.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout->count()));
  }
  if (options.low_speed) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed->bytes_per_second);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.low_speed->window.count()));
  }
  if (options.buffer_size) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, *options.buffer_size);

  // Without NOBODY libcurl would wait for a body that a HEAD response announces in its headers but
  // does not carry.
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // A POST without a body still sets an empty one; otherwise libcurl would try to read the data
  // from its read callback, which is standard input by default.
  if (request.body || request.method == "POST") {
    std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    // The explicit size lets the body contain NUL bytes; without it libcurl would measure the data
    // with strlen.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl does not copy this data. It points into `request`, which outlives the transfer
    // because perform blocks until it is over.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // Setting POSTFIELDS turns the request into a POST, so the method the caller named, for
    // example PUT, is put back over it.
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
  }

  const CURLcode rc = curl_easy_perform(h);

  // Comes first: a handler's exception also shows up as a libcurl error, and flushing now would
  // call the sink again after it threw.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  // What arrived before the end is handed on, also when the transfer then
  // failed: a download keeps those bytes to resume from.
  if (!transfer.cancelled) transfer.flush();
  // Tested after the flush, because the sink may ask to stop on that last chunk as well.
  if (transfer.cancelled) return std::unexpected(cancelled_error());
  // A write error is expected when on_response declined the body, and the response is then
  // returned normally. With any other error, a declined body does not hide the failure.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.skip_body)) {
    return std::unexpected(transfer_error(h, rc, request.url, error_buffer.data()));
  }
  transfer.announce();  // a response without a body

  Response response;
  response.status = transfer.status();
  // Moved only after announce(), which reads these headers for the length and hands them to
  // on_response.
  response.headers = std::move(transfer.headers);
  char* effective_url = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective_url);
  // The string belongs to the curl handle, which is freed on return, so it is copied into the
  // response here.
  response.url = effective_url != nullptr ? effective_url : request.url;
  return response;
}

// Windows-1252 code points for bytes 0x80-0x9F; the other bytes map to
// themselves. The five bytes the code page leaves undefined map to the C1
// controls, as in ISO-8859-1.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one code point as one to four bytes: 0x20AC (the euro sign) becomes E2 82 AC. Surrogates
// are not checked for here; decode_utf16 replaces lone ones before it calls.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_windows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    // Only 0x80 to 0x9F go through the table: byte 0x80 becomes U+20AC, while 0xE9 stays U+00E9
    // and is written as C3 A9.
    append_utf8(out, (b >= 0x80 && b <= 0x9F) ? kWindows1252High[b - 0x80] : b);
  }
  return out;
}

// Joins surrogate pairs and replaces what cannot be paired with U+FFFD. It does not look for a
// byte-order mark; decode_text has removed one and chosen the byte order from it.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  constexpr char32_t kReplacement = 0xFFFD;
  auto unit = [&](size_t i) -> char32_t {
    auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
    return (char32_t{hi} << 8) | lo;
  };
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t u = unit(i);
    // The bound makes sure the second unit is complete. A high surrogate at the end of the input
    // falls through and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t next = unit(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries ten bits. For D83D DE00: 0x3D shifted left by ten is 0xF400, plus
        // 0x200, plus 0x10000 gives U+1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
        i += 2;
        continue;
      }
    }
    // After a high surrogate with no partner only that one unit is consumed, so the unit behind it
    // is still decoded on its own.
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);  // odd trailing byte
  return out;
}

enum class Charset { Utf8, Windows1252, Utf16Le, Utf16Be };

// Maps a charset name to a decoder, using the labels web browsers accept.
Charset charset_for(std::string_view label) {
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
      "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
      "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
      "windows-1252",   "x-cp1252"};
  static constexpr std::string_view kUtf16Le[] = {
      "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"};
  static constexpr std::string_view kUtf16Be[] = {"unicodefffe", "utf-16be"};
  // The comparison is exact, so the label must already be lower-case and trimmed, as charset_of
  // returns it. A label in none of the lists is read as UTF-8.
  if (std::ranges::find(kWindows1252, label) != std::end(kWindows1252)) return Charset::Windows1252;
  if (std::ranges::find(kUtf16Le, label) != std::end(kUtf16Le)) return Charset::Utf16Le;
  if (std::ranges::find(kUtf16Be, label) != std::end(kUtf16Be)) return Charset::Utf16Be;
  return Charset::Utf8;
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& h : headers) {
    // The view points into this Response's header list and becomes invalid when that list is
    // changed or destroyed.
    if (text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string Response::text() const {
  return decode_text(body, header("content-type").value_or(""));
}

// The views refer to string literals and stay valid for the whole run. A code not listed, 599 for
// example, gets the placeholder text, so the result is not empty for any status.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Result<Response> Client::send(const Request& request, const CancelToken* cancel) const {
  std::string body;
  // This sink accepts every chunk, so a cancelled result from send comes from the token and not
  // from the sink.
  StreamHandlers handlers{
      .sink =
          [&body](std::string_view chunk) {
            body.append(chunk);
            return true;
          },
      .cancel = cancel,
  };
  auto response = perform(options_, request, handlers);
  // The body is attached only on success; bytes gathered before a failure or a cancel are dropped
  // with the local string.
  if (response) response->body = std::move(body);
  return response;
}

Result<Response> Client::get(std::string url, const CancelToken* cancel) const {
  Request request;
  request.url = std::move(url);
  return send(request, cancel);
}

Result<Response> Client::stream(const Request& request, const StreamHandlers& handlers) const {
  StreamHandlers checked = handlers;
  // Calling an empty std::function throws, and deliver() calls the sink unconditionally, so a
  // missing one is replaced by a sink that discards the body. The handlers are copied because the
  // caller's are const.
  if (!checked.sink) checked.sink = [](std::string_view) { return true; };
  return perform(options_, request, checked);
}

Client& catalog_client() {
  // Created on the first call, in a thread-safe way. A request that sets its own timeout replaces
  // the 45 seconds, since the client's value is only a default.
  static Client client(ClientOptions{.timeout = std::chrono::seconds(45)});
  return client;
}

// Walks the parameters from semicolon to semicolon and returns the first one named charset. For
// `text/html; charset="UTF-8"` the name is cut from between the semicolon and the equals sign and
// trimmed, and the quoted value is lower-cased to utf-8.
std::optional<std::string> charset_of(std::string_view content_type) {
  // media-type *( ";" name "=" ( token / quoted-string ) )
  size_t i = content_type.find(';');
  while (i != std::string_view::npos && i < content_type.size()) {
    ++i;  // past ';'
    size_t eq = content_type.find_first_of("=;", i);
    // A parameter without an equals sign is skipped: `i` moves to the next semicolon, or to npos,
    // which ends the loop.
    if (eq == std::string_view::npos || content_type[eq] == ';') {
      i = eq;
      continue;
    }
    std::string_view name = trim_ascii(content_type.substr(i, eq - i));
    size_t pos = eq + 1;
    while (pos < content_type.size() && is_space(content_type[pos])) ++pos;
    std::string value;
    if (pos < content_type.size() && content_type[pos] == '"') {
      for (++pos; pos < content_type.size() && content_type[pos] != '"'; ++pos) {
        // Inside quotes a backslash is dropped and the character after it kept, so an escaped
        // quote does not end the value.
        if (content_type[pos] == '\\' && pos + 1 < content_type.size()) ++pos;
        value += content_type[pos];
      }
      // The search starts at the closing quote, so a semicolon inside the quoted value does not
      // count as a separator.
      i = content_type.find(';', pos);
    } else {
      i = content_type.find(';', pos);
      value = trim_ascii(content_type.substr(pos, i == std::string_view::npos ? i : i - pos));
    }
    if (text::ascii_iequals(name, "charset")) {
      std::string label = text::ascii_lower(trim_ascii(value));
      // An empty charset ends the search; a second charset parameter further on is not considered.
      if (label.empty()) return std::nullopt;
      return label;
    }
  }
  return std::nullopt;
}

std::string decode_text(std::string_view body, std::string_view content_type) {
  // The marks are tested before the charset is looked up: a body that starts with FF FE is read as
  // little-endian UTF-16 even if its header says utf-8.
  if (body.starts_with("\xEF\xBB\xBF")) return text::lossy_utf8(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  switch (charset_for(charset_of(content_type).value_or("utf-8"))) {
    case Charset::Windows1252:
      return decode_windows1252(body);
    case Charset::Utf16Le:
      return decode_utf16(body, false);
    case Charset::Utf16Be:
      return decode_utf16(body, true);
    case Charset::Utf8:
      break;
  }
  return text::lossy_utf8(body);
}

}  // namespace corvane::http
