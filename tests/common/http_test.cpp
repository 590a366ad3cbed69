#include "common/http.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>

namespace corvane::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;

// Deterministic bytes, so a reordered or repeated chunk shows.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 31 + i / 256);
  return s;
}

const std::string& big_body() {
  static const std::string body = pattern(1 << 20);
  return body;
}

// A loopback socket that listens but never serves; tells whether anything
// connected to it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~Listener() { close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool was_contacted() const {
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) return false;
    ::close(conn);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

struct Recorded {
  std::string method;
  std::string body;
  httplib::Headers headers;
};

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_routes();
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  void TearDown() override {
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  Recorded recorded() {
    std::lock_guard lock(mutex_);
    return recorded_;
  }

  void add_routes() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Custom", "Value");
      res.set_content("hello", "text/plain");
    });
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    server_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("caf\xE9", "text/plain; charset=ISO-8859-1");
    });
    // /redirect/N answers with N redirects before the content.
    server_.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int left = std::stoi(req.matches[1]);
      if (left == 0) return res.set_content("arrived", "text/plain");
      res.set_header("X-Hop", std::to_string(left));
      res.set_redirect("/redirect/" + std::to_string(left - 1));
    });
    server_.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("target"));
    });
    auto echo = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        recorded_ = Recorded{req.method, req.body, req.headers};
      }
      res.status = 201;
      res.set_content(req.body, "application/octet-stream");
    };
    server_.Post("/echo", echo);
    server_.Put("/echo", echo);
    server_.Patch("/echo", echo);
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(big_body().size(), "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(big_body().data() + offset,
                                                   std::min<size_t>(length, 64 * 1024));
                               });
    });
    server_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            size_t n = std::min<size_t>(big_body().size() - offset, 64 * 1024);
            if (n == 0) {
              sink.done();
              return true;
            }
            return sink.write(big_body().data() + offset, n);
          });
    });
    // Endless and slow: a line every few milliseconds until the client leaves.
    server_.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(5ms);
        return !stopping_ && sink.write("tick\n", 5);
      });
    });
    // Sends the headers, then nothing until the server shuts down.
    server_.Get("/idle", [this](const httplib::Request&, httplib::Response& res) {
      idle_started_ = true;
      idle_started_.notify_all();
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink&) {
        std::this_thread::sleep_for(5ms);
        return !stopping_.load();
      });
    });
    // cpp-httplib answers a Range request for set_content with 206 and the part.
    server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(big_body(), "application/octet-stream");
    });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> idle_started_{false};
  std::mutex mutex_;
  Recorded recorded_;
};

TEST_F(HttpTest, ReturnsStatusAndBodyWhateverTheStatus) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  for (const Case& c : {Case{"/hello", 200, "hello"}, Case{"/status/404", 404, "status 404"},
                        Case{"/status/500", 500, "status 500"}, Case{"/status/204", 204, ""}}) {
    SCOPED_TRACE(c.path);
    auto response = Client().get(url(c.path));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->url, url(c.path));
  }
}

TEST_F(HttpTest, HeaderNamesAreLowerCasedAndBodyDecodesWithItsCharset) {
  auto hello = Client().get(url("/hello"));
  ASSERT_TRUE(hello) << hello.error().message;
  EXPECT_TRUE(std::ranges::count(hello->headers, Header{"x-custom", "Value"}) == 1);
  EXPECT_EQ(hello->header("X-CUSTOM"), "Value");
  EXPECT_EQ(hello->header("content-length"), "5");

  auto latin1 = Client().get(url("/latin1"));
  ASSERT_TRUE(latin1) << latin1.error().message;
  EXPECT_EQ(latin1->text(), "café");
}

TEST_F(HttpTest, FollowsRedirectsAndKeepsOnlyTheFinalHeaders) {
  auto response = Client().get(url("/redirect/3"));
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "arrived");
  EXPECT_EQ(response->url, url("/redirect/0"));
  EXPECT_FALSE(response->header("x-hop"));

  auto too_many = Client(ClientOptions{.max_redirects = 2}).get(url("/redirect/3"));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, Error::Kind::Transport);
}

TEST_F(HttpTest, RefusesRedirectsToOtherSchemes) {
  Listener ftp;
  for (std::string target :
       {"file:///etc/passwd"s, "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/x"}) {
    SCOPED_TRACE(target);
    auto response = Client().get(url("/redirect-to?target=" + target));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::BadUrl);
    EXPECT_EQ(response.error().message,
              "error sending request for url (" + url("/redirect-to?target=" + target) +
                  "): redirect to " + target + " refused (only http and https are allowed)");
  }
  EXPECT_FALSE(ftp.was_contacted());
}

TEST_F(HttpTest, RefusesOtherUrlsWithoutAnyNetworkAccess) {
  Listener listener;
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  struct Case {
    std::string url;
    std::string message;
  };
  for (const Case& c : {
           Case{"ftp://" + host + "/file", "unsupported URL scheme \"ftp\" in ftp://" + host +
                                               "/file (only http and https are allowed)"},
           Case{"FILE:///etc/passwd", "unsupported URL scheme \"file\""},
           Case{"gopher://" + host + "/", "unsupported URL scheme \"gopher\""},
           Case{host + "/no-scheme", "invalid URL (" + host + "/no-scheme)"},
           Case{"", "invalid URL ()"},
       }) {
    SCOPED_TRACE(c.url);
    auto response = Client().get(c.url);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::BadUrl);
    EXPECT_TRUE(response.error().message.starts_with(c.message)) << response.error().message;
  }
  EXPECT_FALSE(listener.was_contacted());
}

TEST_F(HttpTest, ConnectionFailureIsATransportError) {
  Listener closed;
  const std::string target = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  closed.close();
  auto response = Client().get(target);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, Error::Kind::Transport);
  const std::string prefix = "error sending request for url (" + target + "): ";
  EXPECT_TRUE(response.error().message.starts_with(prefix)) << response.error().message;
  EXPECT_GT(response.error().message.size(), prefix.size());
}

TEST_F(HttpTest, SendsMethodBodyAndHeadersIntact) {
  struct Case {
    std::string method;
    Headers headers;
    std::string body;
  };
  const std::string binary = pattern(300 * 1024);  // includes NUL bytes
  for (const Case& c : {
           Case{"POST",
                {{"Content-Type", "application/json"}, {"X-Token", "abc"}},
                R"({"model":"m","stream":false})"},
           Case{"PUT", {{"X-Token", "def"}}, binary},
           Case{"PATCH", {{"X-Token", "ghi"}}, ""},
       }) {
    SCOPED_TRACE(c.method);
    auto response = Client().send(
        Request{.method = c.method, .url = url("/echo"), .headers = c.headers, .body = c.body});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_TRUE(response->body == c.body);

    Recorded seen = recorded();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_TRUE(seen.body == c.body);
    auto header = [&](const char* name) {
      auto it = seen.headers.find(name);
      return it == seen.headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("X-Token"), c.headers.back().value);
    EXPECT_EQ(header("Content-Type"),
              c.headers.size() > 1 ? c.headers.front().value : std::string("(none)"));
    EXPECT_EQ(header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(header("User-Agent"), "corvane/0.1");
    EXPECT_EQ(header("Expect"), "(none)");
  }
}

TEST_F(HttpTest, StreamsTheBodyInOrderWithProgress) {
  struct Case {
    std::string path;
    std::optional<std::uint64_t> total;
    // A receive buffer above libcurl's 16 KiB pieces: the pieces of a
    // receive arrive gathered, never more than the buffer at once.
    std::optional<long> buffer_size{};
  };
  constexpr long kBuffer = 256 * 1024;
  for (const Case& c :
       {Case{"/big", big_body().size()}, Case{"/big-chunked", std::nullopt},
        Case{"/big", big_body().size(), kBuffer}, Case{"/big-chunked", std::nullopt, kBuffer}}) {
    SCOPED_TRACE(c.path + " buffer " + std::to_string(c.buffer_size.value_or(0)));
    std::string received;
    std::vector<size_t> chunks;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    int announced = 0;
    auto response = Client(ClientOptions{.buffer_size = c.buffer_size})
                        .stream(Request{.url = url(c.path)},
                                StreamHandlers{
                                    .on_response =
                                        [&](long status, const Headers&) {
                                          EXPECT_EQ(status, 200);
                                          EXPECT_TRUE(received.empty());
                                          ++announced;
                                          return true;
                                        },
                                    .sink =
                                        [&](std::string_view chunk) {
                                          received.append(chunk);
                                          chunks.push_back(chunk.size());
                                          return true;
                                        },
                                    .on_progress =
                                        [&](std::uint64_t n, std::optional<std::uint64_t> total) {
                                          progress.emplace_back(n, total);
                                          EXPECT_EQ(n, received.size());
                                        },
                                });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(received == big_body());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.size(), chunks.size());
    EXPECT_TRUE(std::ranges::is_sorted(progress));
    EXPECT_EQ(progress.back().first, big_body().size());
    EXPECT_EQ(progress.back().second, c.total);
    if (c.buffer_size) {
      EXPECT_LE(std::ranges::max(chunks), static_cast<size_t>(*c.buffer_size));
      EXPECT_GT(std::ranges::max(chunks), size_t{16 * 1024});
    }
  }
}

TEST_F(HttpTest, StreamCallbacksCanDeclineOrStopTheBody) {
  bool sink_called = false;
  auto declined =
      Client().stream(Request{.url = url("/status/404")},
                      StreamHandlers{
                          .on_response = [](long status, const Headers&) { return status == 200; },
                          .sink =
                              [&](std::string_view) {
                                sink_called = true;
                                return true;
                              },
                      });
  ASSERT_TRUE(declined) << declined.error().message;
  EXPECT_EQ(declined->status, 404);
  EXPECT_EQ(declined->header("content-type"), "text/plain");
  EXPECT_FALSE(sink_called);

  auto stopped = Client().stream(Request{.url = url("/big")},
                                 StreamHandlers{.sink = [](std::string_view) { return false; }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Error::Kind::Cancelled);

  EXPECT_THROW(Client().stream(Request{.url = url("/big")},
                               StreamHandlers{.sink = [](std::string_view) -> bool {
                                 throw std::runtime_error("disk full");
                               }}),
               std::runtime_error);
}

TEST_F(HttpTest, CancelTokenStopsTheTransfer) {
  // The token is raised from another thread, once data flows (/drip) or while
  // the server holds the response open without sending anything (/idle).
  for (std::string path : {"/drip", "/idle"}) {
    SCOPED_TRACE(path);
    CancelToken token;
    std::latch data_flowing(1);
    std::thread canceller([&] {
      if (path == "/drip") {
        data_flowing.wait();
      } else {
        idle_started_.wait(false);
      }
      token.cancel();
    });
    bool first = true;
    auto response =
        Client().stream(Request{.url = url(path)}, StreamHandlers{.sink =
                                                                      [&](std::string_view) {
                                                                        if (first)
                                                                          data_flowing.count_down();
                                                                        first = false;
                                                                        return true;
                                                                      },
                                                                  .cancel = &token});
    // Let the canceller go even when the transfer ended some other way.
    if (first) data_flowing.count_down();
    idle_started_ = true;
    idle_started_.notify_all();
    canceller.join();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::Cancelled);
    EXPECT_EQ(response.error().message, "cancelled");
  }

  CancelToken raised;
  raised.cancel();
  auto response = Client().get(url("/hello"), &raised);
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().cancelled());
}

TEST_F(HttpTest, TotalTimeOutGivesATimeOutError) {
  // From the request, and from the client's default.
  for (auto [client, request] : {
           std::pair{Client(), Request{.url = url("/idle"), .timeout = 200ms}},
           std::pair{Client(ClientOptions{.timeout = 200ms}), Request{.url = url("/drip")}},
       }) {
    SCOPED_TRACE(request.url);
    auto response = client.send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, Error::Kind::Timeout);
    EXPECT_TRUE(response.error().message.starts_with("error sending request for url (" +
                                                     request.url + "): "))
        << response.error().message;
  }
}

TEST_F(HttpTest, RangeRequestGetsThePartialBody) {
  struct Case {
    std::string range;
    size_t first;
    size_t length;
  };
  const size_t size = big_body().size();
  for (const Case& c : {Case{"bytes=100-199", 100, 100}, Case{"bytes=1000-", 1000, size - 1000}}) {
    SCOPED_TRACE(c.range);
    std::string received;
    long announced_status = 0;
    auto response = Client().stream(Request{.url = url("/file"), .headers = {{"Range", c.range}}},
                                    StreamHandlers{.on_response =
                                                       [&](long status, const Headers&) {
                                                         announced_status = status;
                                                         return true;
                                                       },
                                                   .sink =
                                                       [&](std::string_view chunk) {
                                                         received.append(chunk);
                                                         return true;
                                                       }});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(announced_status, 206);
    EXPECT_EQ(response->status, 206);
    EXPECT_EQ(response->header("content-range"),
              fmt::format("bytes {}-{}/{}", c.first, c.first + c.length - 1, size));
    EXPECT_TRUE(received == big_body().substr(c.first, c.length));
  }
}

TEST_F(HttpTest, OneClientServesManyThreads) {
  Client client;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto response = client.get(url("/hello"));
        if (response && response->body == "hello") ++ok;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok, 40);
}

TEST(HttpCatalogClient, IsSharedWithA45SecondTimeOut) {
  EXPECT_EQ(&catalog_client(), &catalog_client());
  EXPECT_EQ(catalog_client().options().timeout, std::chrono::seconds(45));
  EXPECT_EQ(catalog_client().options().user_agent, "corvane/0.1");
}

TEST(HttpCharset, FindsTheCharsetParameter) {
  struct Case {
    std::string_view content_type;
    std::optional<std::string> charset;
  };
  for (const Case& c : {
           Case{"text/html; charset=UTF-8", "utf-8"},
           Case{"text/html;charset=\"ISO-8859-1\"", "iso-8859-1"},
           Case{"text/plain; format=flowed; Charset = utf-8 ", "utf-8"},
           Case{"text/plain; name=\"a;charset=x\"; charset=latin1", "latin1"},
           Case{"text/plain", std::nullopt},
           Case{"text/plain; charset=", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(charset_of(c.content_type), c.charset) << c.content_type;
  }
}

TEST(HttpCharset, DecodesTheBodyWithItsCharset) {
  struct Case {
    std::string_view content_type;
    std::string_view body;
    std::string_view text;
  };
  for (const Case& c : {
           Case{"", "caf\xC3\xA9", "café"},
           Case{"application/json", "bad \xFF end", "bad \uFFFD end"},
           Case{"text/plain; charset=utf-8", "caf\xC3\xA9", "café"},
           Case{"text/html; charset=ISO-8859-1", "caf\xE9", "café"},
           Case{"text/plain; charset=\"latin1\"",
                "\xA3"
                "5",
                "£5"},
           Case{"text/plain; charset=windows-1252", "\x80\x96", "€–"},
           Case{"text/plain; charset=utf-16le", "h\0i\0\x3D\xD8\x00\xDE"sv, "hi😀"},
           Case{"text/plain; charset=UTF-16BE", "\0h\0i\xD8"sv, "hi\uFFFD"},
           Case{"text/plain; charset=x-unknown", "caf\xC3\xA9", "café"},
           Case{"text/plain; charset=iso-8859-1", "\xEF\xBB\xBFok", "ok"},
       }) {
    EXPECT_EQ(decode_text(c.body, c.content_type), c.text) << c.content_type;
  }
}

}  // namespace
}  // namespace corvane::http
