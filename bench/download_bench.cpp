// Download from a loopback server: `download_model` (catalog looked up, file
// written with a progress event per chunk, install record stored) against
// `curl -o` of the same file from the same server. Both start from a deleted
// output file, removed outside the timing. 256 MiB by default; 1 GiB with
// CORVANE_BENCH_LARGE=1; 8 MiB in a quick run.
#include "common/env.hpp"
#include "common/process.hpp"
#include "compare.hpp"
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
  if (large != nullptr && std::string_view(large) == "1") return uint64_t{1} << 30;
  return bench::quick() ? uint64_t{8} << 20 : uint64_t{256} << 20;
}

// Serves /file.bin (a 1 MiB block repeated) and an empty catalog.
class DownloadFixture {
 public:
  DownloadFixture() : size_(file_size()), block_(1 << 20, '\0') {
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
  ~DownloadFixture() {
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

DownloadFixture& download_fixture() {
  static DownloadFixture f;
  return f;
}

class QuietApp : public AppHandle {
 public:
  void emit(std::string_view, json::Value payload) override { benchmark::DoNotOptimize(payload); }
};

// Counts the progress events and keeps the last count of bytes, as a page
// showing the progress would read it.
class DownloadCountingApp : public AppHandle {
 public:
  void emit(std::string_view, json::Value payload) override {
    downloaded = payload["downloadedBytes"].get<uint64_t>();
    ++events;
  }
  uint64_t downloaded = 0;
  int64_t events = 0;
};

void remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void compare_with_curl(benchmark::State& state, AppHandle& app,
                       const std::function<std::expected<void, std::string>()>& check) {
  DownloadFixture& f = download_fixture();
  const models::DownloadModelInput input{.model_id = "bench-model",
                                         .download_url = f.url(),
                                         .file_name = "weights.bin",
                                         .category = "bench"};
  // Nothing left by an earlier benchmark to resume from; later turns remove
  // what the turn before them installed.
  std::error_code ec;
  fs::remove_all(f.dir() / ".local", ec);
  fs::path installed;
  const bench::Side ours{.prepare =
                             [&] {
                               // The file and its record: no resume, nothing to replace.
                               if (installed.empty()) return;
                               remove_file(installed);
                               remove_file(models::install_record_path(installed));
                             },
                         .run = [&]() -> std::expected<void, std::string> {
                           auto path = models::download_model(app, input);
                           if (!path) return std::unexpected(path.error());
                           installed = *path;
                           if (fs::file_size(installed) != f.size()) {
                             return std::unexpected("the file is incomplete");
                           }
                           return check();
                         }};
  const fs::path out = f.dir() / "curl.bin";
  const bench::Side anchor{
      .prepare = [&] { remove_file(out); },
      .run = [&]() -> std::expected<void, std::string> {
        auto result = process::run(
            {.program = "curl", .args = {"-s", "-o", out.string(), f.url()}, .collect = false});
        if (!result || result->exit_code != 0) return std::unexpected("curl failed");
        if (fs::file_size(out) != f.size()) return std::unexpected("curl's file is incomplete");
        return {};
      }};
  bench::compare(state, ours, anchor);
  state.counters["MiB"] = static_cast<double>(f.size() >> 20);
}

void BM_DownloadVsCurl(benchmark::State& state) {
  QuietApp app;
  compare_with_curl(state, app, [] { return std::expected<void, std::string>{}; });
}
BENCHMARK(BM_DownloadVsCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// The listened-to download: every progress event reaches a counting sink.
void BM_ListenedDownloadVsCurl(benchmark::State& state) {
  DownloadCountingApp app;
  int64_t events = 0;
  compare_with_curl(state, app, [&]() -> std::expected<void, std::string> {
    events = std::exchange(app.events, 0);
    if (app.downloaded != download_fixture().size()) return std::unexpected("progress fell short");
    return {};
  });
  state.counters["events/run"] = static_cast<double>(events);
}
BENCHMARK(BM_ListenedDownloadVsCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
