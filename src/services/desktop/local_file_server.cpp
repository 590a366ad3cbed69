// The loopback server of local files for the pages.
#include "services/desktop/local_file_server.hpp"

#include "services/desktop/local_files.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/random.h>

#include <cstdio>
#include <thread>

namespace corvane::desktop {

namespace {

// Serves local files over HTTP on the loopback address, under a path that begins with a random
// token. `start` makes the token, installs the handlers, binds a port and runs the listener on its
// own thread. For each GET, the handler checks the token, lets `plan_local_response` settle the
// status, path, type and length, and streams the file in pieces. Handlers and thread share `Impl`
// through a raw pointer, so it must outlive both.
std::string random_token() {
  unsigned char bytes[16] = {};
  size_t got = 0;
  // A call may give fewer bytes than asked or be interrupted, so the loop goes on until all 16 are
  // filled; they become 32 hex digits.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

struct LocalFileServer::Impl {
  httplib::Server server;
  std::thread thread;
  std::string token;
  std::string origin;
};

LocalFileServer::LocalFileServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LocalFileServer::~LocalFileServer() {
  // Stopping makes the listener return; joining first would wait for it forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::expected<std::unique_ptr<LocalFileServer>, std::string> LocalFileServer::start(
    std::string allowed_origin) {
  auto impl = std::make_unique<Impl>();
  impl->token = random_token();
  impl->origin = std::move(allowed_origin);
  // Stays valid when `impl` is moved into the result below, since the object itself does not move.
  Impl* self = impl.get();

  auto handle = [self](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", self->origin);
    res.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    // The path is "/<token>/<encoded absolute path>"; the raw target keeps the
    // encoding, so names with "%2F" or "?" stay intact.
    std::string_view target = req.target;
    if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    const std::string prefix = "/" + self->token;
    // The size is tested before the index is used. The slash after the token stays in `file_part`
    // as the start of the absolute path.
    if (!target.starts_with(prefix) || !same_text(target.substr(0, prefix.size()), prefix) ||
        target.size() == prefix.size() || target[prefix.size()] != '/') {
      res.status = 404;
      return;
    }
    const std::string_view file_part = target.substr(prefix.size());
    // Ranges are answered by the server itself from the whole-file plan.
    auto plan = plan_local_response(file_part, "");
    if (plan.status != 200) {
      res.status = plan.status;
      return;
    }
    std::string type = "application/octet-stream";
    for (const auto& [name, value] : plan.headers) {
      if (name == "Content-Type") type = value;
    }
    // Copied into the provider, which runs after this handler has returned and `plan` is gone.
    const std::string path = plan.path;
    res.set_content_provider(
        plan.length, type, [path](size_t offset, size_t length, httplib::DataSink& sink) {
          FILE* f = std::fopen(path.c_str(), "rb");
          if (f == nullptr) return false;
          bool ok = fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
          char buffer[64 * 1024];
          while (ok && length > 0) {
            const size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), f);
            if (n == 0) break;
            ok = sink.write(buffer, n);
            length -= n;
          }
          std::fclose(f);
          // A file that has become shorter than planned ends the loop with bytes still owed, which
          // is reported as a failure.
          return ok && length == 0;
        });
  };
  impl->server.Get(".*", handle);
  impl->server.Options(".*", [self](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", self->origin);
    res.set_header("Access-Control-Allow-Headers", "Range");
    res.status = 204;
  });
  const int port = impl->server.bind_to_any_port("127.0.0.1");
  // Binding happens before the thread starts, so a failure can be returned here and the port is
  // known for the base address.
  if (port <= 0) return std::unexpected(std::string("cannot listen on the loopback address"));
  impl->thread = std::thread([self] { self->server.listen_after_bind(); });
  std::unique_ptr<LocalFileServer> out(new LocalFileServer(std::move(impl)));
  out->base_url_ = fmt::format("http://127.0.0.1:{}/{}", port, out->impl_->token);
  return out;
}

}  // namespace corvane::desktop
