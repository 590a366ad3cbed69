// Routing cost: one small command from the call to its answer.
#include "commands/register.hpp"
#include "commands/router.hpp"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {
using namespace corvane;

class BenchHost : public commands::Host, public AppHandle {
 public:
  AppHandle& app() override { return *this; }
  void emit(std::string_view, json::Value) override {}
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void run_one() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    fn();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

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
    router.route(std::move(call));
    while (!answered) host.run_one();
  }
}

void BM_TaskCommand(benchmark::State& state) {
  route_and_answer(state, "storage_path_get");
}
BENCHMARK(BM_TaskCommand);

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
