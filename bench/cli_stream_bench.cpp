// Streaming cost of the agent's shell tool: a command writing 200 MB (16 MB in
// a quick run) to standard output, run through the tool's runner with
// every chunk sent to a counting event sink, against a plain loop reading the
// same command's output pipe and keeping the bytes in one string.
#include "common/app_handle.hpp"
#include "compare.hpp"
#include "services/tools/cli_runner.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace corvane;

int64_t output_bytes() {
  return bench::quick() ? int64_t{16} << 20 : 209'715'200;
}

std::string command(int64_t bytes) {
  return fmt::format("head -c {} /dev/zero | tr '\\0' a", bytes);
}

// Counts what reaches the interface.
class StreamCountingApp : public AppHandle {
 public:
  void emit(std::string_view, json::Value payload) override {
    bytes += static_cast<int64_t>(payload["chunk"].get_ref<const std::string&>().size());
    ++events;
  }
  int64_t bytes = 0;
  int64_t events = 0;
};

void BM_ShellOutputVsPipeAndKeep(benchmark::State& state) {
  const int64_t bytes = output_bytes();
  const std::string line = command(bytes);
  StreamCountingApp app;

  const bench::Side ours{
      .prepare = [&] { app.bytes = app.events = 0; },
      .run = [&]() -> std::expected<void, std::string> {
        auto result = tools::cli::run_line(line, std::nullopt, tools::LiveOutput{&app, "bench"});
        if (!result) return std::unexpected(result.error());
        if (app.bytes != bytes) return std::unexpected("output went missing");
        benchmark::DoNotOptimize(result->size());
        return {};
      }};
  // The same shell line through popen, read in 64 KiB steps into one string.
  const bench::Side anchor{.run = [&]() -> std::expected<void, std::string> {
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return std::unexpected("popen failed");
    std::string kept;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(::fileno(pipe), buf, sizeof buf)) > 0) {
      kept.append(buf, static_cast<size_t>(n));
    }
    const int status = ::pclose(pipe);
    if (status != 0 || static_cast<int64_t>(kept.size()) != bytes) {
      return std::unexpected("the command failed");
    }
    benchmark::DoNotOptimize(kept.data());
    return {};
  }};
  bench::compare(state, ours, anchor);
  state.counters["events/run"] = static_cast<double>(app.events);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ShellOutputVsPipeAndKeep)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
