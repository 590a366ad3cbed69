// Download throughput from a loopback server: `download_model` (events built
// for every chunk, file written, record stored) against `curl -o` of the same
// file. 8 MiB by default; 1 GiB with CORVANE_BENCH_LARGE=1.
#include "common/env.hpp"
#include "common/process.hpp"
#include "services/models/downloads.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace corvane;

uint64_t file_size() {
  const char* large = std::getenv("CORVANE_BENCH_LARGE");
  return (large != nullptr && std::string_view(large) == "1") ? uint64_t{1} << 30
                                                              : uint64_t{8} << 20;
}

// Serves /file.bin (a 1 MiB block repeated) and an empty catalog.
class Fixture {
 public:
  Fixture() : size_(file_size()), block_(1 << 20, '\0') {
    for (size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>((i * 7919) >> 3);
    char tmpl[] = "/tmp/corvane-download-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    server_.Get("/api/catalog", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[]", "application/json");
    });
    server_.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_, "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 const size_t at = offset % block_.size();
                                 sink.write(block_.data() + at,
                                            std::min(length, block_.size() - at));
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    env::set("HOME", dir_.string());
    env::set("XDG_DATA_HOME", "");
    env::set("CATALOG_API_BASE_URL", fmt::format("http://127.0.0.1:{}", port_));
  }
  ~Fixture() {
    server_.stop();
    thread_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}/file.bin", port_); }
  const fs::path& dir() const { return dir_; }
  uint64_t size() const { return size_; }

 private:
  uint64_t size_;
  std::string block_;
  fs::path dir_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

class QuietApp : public AppHandle {
 public:
  void emit(std::string_view, json::Value payload) override { benchmark::DoNotOptimize(payload); }
};

void BM_DownloadModel(benchmark::State& state) {
  Fixture& f = fixture();
  QuietApp app;
  const models::DownloadModelInput input{.model_id = "bench-model",
                                         .download_url = f.url(),
                                         .file_name = "weights.bin",
                                         .category = "bench"};
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(f.dir() / ".local", ec);  // no resume
    state.ResumeTiming();
    auto path = models::download_model(app, input);
    if (!path) state.SkipWithError(path.error().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_DownloadModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlDownload(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string out = (f.dir() / "curl.bin").string();
  for (auto _ : state) {
    auto result = process::run({.program = "curl", .args = {"-s", "-o", out, f.url()}});
    if (!result || result->exit_code != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
