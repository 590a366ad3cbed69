/*
 * Checks that a transfer which stops delivering data still comes to an end on the client's side. A
 * local server sends its headers and then holds the body back, and the client must give up once
 * through a stop request and once through its low-speed limit, each with its own kind of error.
 */
#include "common/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvane::http {
namespace {

using namespace std::chrono_literals;

// Answers with headers, then sends nothing until the test ends.
class StallingServer {
 public:
  StallingServer() {
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      // Announces 1 MiB but delivers none of it, so the client keeps waiting for a body.
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink&) {
                                 std::unique_lock lock(mutex_);
                                 cv_.wait(lock, [this] { return done_; });
                                 return false;
                               });
    });
    // Binding comes before the thread starts, so the port is known by the time url() is used.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~StallingServer() {
    {
      // The flag is set and the waiting handlers are woken before the server stops, since the join
      // would otherwise wait for a handler that never returns.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stall"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

TEST(HttpLimitsTest, StalledTransfersEnd) {
  StallingServer server;
  const Request request{.url = server.url()};

  // A stop request is seen while no data arrives.
  const auto start = std::chrono::steady_clock::now();
  // Asks to stop after 200 ms. The bound of 3 s below shows that the request is noticed without
  // any data arriving.
  StreamHandlers handlers{
      .stop_requested = [&] { return std::chrono::steady_clock::now() - start > 200ms; }};
  auto stopped = Client().stream(request, handlers);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, Error::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // The low-speed limit ends a transfer that has stalled.
  const Client slow(ClientOptions{.low_speed = LowSpeedLimit{.bytes_per_second = 1, .window = 1s}});
  auto timed_out = slow.stream(request, StreamHandlers{});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind, Error::Kind::Timeout);
}

}  // namespace
}  // namespace corvane::http
