// Streaming cost of the agent's shell tool: a command writing 200 MB to
// standard output, run through the tool's runner with every chunk sent to an
// event sink, against the same command with its output sent to /dev/null.
// Run a release build on a quiet machine: the runner's share is memory
// traffic (the whole output is kept, as the tool result needs it).
#include "common/app_handle.hpp"
#include "common/process.hpp"
#include "services/tools/cli_runner.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

using namespace corvane;

constexpr int64_t kBytes = 209715200;
const std::string kCommand = "head -c 209715200 /dev/zero | tr '\\0' a";

// Counts what reaches the interface.
class CountingApp : public AppHandle {
 public:
  void emit(std::string_view, json::Value payload) override {
    bytes += static_cast<int64_t>(payload["chunk"].get_ref<const std::string&>().size());
    ++events;
  }
  int64_t bytes = 0;
  int64_t events = 0;
};

// Reports throughput over the wall time of the runs: the work happens in the
// child processes, not on the benchmark's thread.
void report(benchmark::State& state, double seconds) {
  const double mb = static_cast<double>(kBytes) * static_cast<double>(state.iterations()) / 1e6;
  state.counters["MB/s"] = mb / seconds;
}

void BM_CliRunnerToEventSink(benchmark::State& state) {
  CountingApp app;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = tools::cli::run_line(kCommand, std::nullopt, tools::LiveOutput{&app, "bench"});
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->size());
  }
  if (app.bytes != kBytes * state.iterations()) state.SkipWithError("output went missing");
  report(state, seconds);
  state.counters["events/run"] =
      static_cast<double>(app.events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CliRunnerToEventSink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SameCommandToDevNull(benchmark::State& state) {
  const process::Options options{
      .program = "sh", .args = {"-c", kCommand + " > /dev/null"}, .collect = false};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = process::run(options);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || result->exit_code != 0) {
      state.SkipWithError("the command failed");
      return;
    }
  }
  report(state, seconds);
}
BENCHMARK(BM_SameCommandToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The process runner's 4 KiB reads alone, without events or buffers.
void BM_SameCommandReadInChunks(benchmark::State& state) {
  const process::Options options{.program = "sh", .args = {"-c", kCommand}, .collect = false};
  double seconds = 0;
  int64_t bytes = 0;
  const process::Sink sink = [&](process::Stream, std::string chunk) {
    bytes += static_cast<int64_t>(chunk.size());
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto result = process::run(options, sink);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result || result->exit_code != 0) {
      state.SkipWithError("the command failed");
      return;
    }
  }
  if (bytes != kBytes * state.iterations()) state.SkipWithError("output went missing");
  report(state, seconds);
}
BENCHMARK(BM_SameCommandReadInChunks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
