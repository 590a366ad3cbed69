#pragma once

// A model catalog service on loopback for tests: answers /api/catalog,
// /api/readme/<id> and /api/manifest/<id> with what the test sets, and keeps
// the request targets it saw.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::test {

class CatalogServer {
 public:
  // What a route answers. `truncate` announces a longer body than is sent and
  // drops the connection after the first bytes.
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool truncate = false;
  };

  CatalogServer() {
    auto route = [this](Reply CatalogServer::*reply) {
      return [this, reply](const httplib::Request& req, httplib::Response& res) {
        Reply r;
        {
          std::lock_guard lock(mutex_);
          targets_.push_back(req.target);
          r = this->*reply;
        }
        res.status = r.status;
        if (!r.truncate) {
          res.set_content(r.body, r.content_type);
          return;
        }
        res.set_content_provider(r.body.size() + 100, r.content_type,
                                 [body = r.body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) sink.write(body.data(), body.size());
                                   return offset == 0;
                                 });
      };
    };
    server_.Get("/api/catalog", route(&CatalogServer::catalog));
    server_.Get(R"(/api/readme/.*)", route(&CatalogServer::readme));
    server_.Get(R"(/api/manifest/.*)", route(&CatalogServer::manifest));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~CatalogServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  CatalogServer(const CatalogServer&) = delete;
  CatalogServer& operator=(const CatalogServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Request targets (path and query, as sent) in arrival order.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

  // Set before the requests that read them.
  Reply catalog{.body = "[]"};
  Reply readme{.body = "", .content_type = "text/markdown"};
  Reply manifest{.body = "{}"};

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

// A loopback URL on which nothing listens: a port taken from the system and
// released again.
inline std::string unused_base_url() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace corvane::test
