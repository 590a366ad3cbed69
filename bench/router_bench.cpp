// Routing cost: one small command from the call to its answer.
#include "bench_host.hpp"
#include "commands/register.hpp"
#include "commands/router.hpp"

#include <benchmark/benchmark.h>

namespace {
using namespace corvane;

using bench::BenchHost;

// Both tasks of the loop, routing and running posted work, happen on this thread, so an iteration
// covers the whole trip from call to answer.
void route_and_answer(benchmark::State& state, const char* name) {
  BenchHost host;
  commands::Router router(host);
  commands::register_all(router);
  const json::Value args = {{"storagePath", "/tmp/project/.corvane"}, {"input", nullptr}};
  for (auto _ : state) {
    bool answered = false;
    commands::Call call{name, args, [&](commands::Answer a) {
                          benchmark::DoNotOptimize(a);
                          answered = true;
                        }};
    // The flag is checked before run_one, which blocks on an empty queue, so an answer given
    // inside route ends the iteration without waiting.
    router.route(std::move(call));
    while (!answered) host.run_one();
  }
}

void BM_TaskCommand(benchmark::State& state) {
  route_and_answer(state, "storage_path_get");
}
BENCHMARK(BM_TaskCommand);

// The callback is empty and the host's queue is not run, so only route itself is timed.
void BM_UnknownCommand(benchmark::State& state) {
  BenchHost host;
  commands::Router router(host);
  commands::register_all(router);
  for (auto _ : state) {
    commands::Call call{"no_such_command", json::Value::object(), {}};
    benchmark::DoNotOptimize(router.route(std::move(call)));
  }
}
BENCHMARK(BM_UnknownCommand);

}  // namespace
