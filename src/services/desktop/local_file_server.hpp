// Serving local files to the pages from loopback.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace corvane::desktop {

// Serves local files to the page as image, media and PDF sources. The web
// view's media player cannot read from a custom scheme, so the files come
// from an HTTP server on the loopback address; every address carries a random
// token made for this process, so no other program can read files through
// it. Addresses: "<base>/<percent-encoded absolute path>", where base is
// "http://127.0.0.1:<port>/<token>". Range requests are answered (seeking in
// audio and video); the page's origin may read the answers with fetch().
class LocalFileServer {
 public:
  // Starts listening on 127.0.0.1 at a free port.
  static std::expected<std::unique_ptr<LocalFileServer>, std::string> start(
      std::string allowed_origin);
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  const std::string& base_url() const { return base_url_; }

 private:
  struct Impl;
  explicit LocalFileServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string base_url_;
};

}  // namespace corvane::desktop
