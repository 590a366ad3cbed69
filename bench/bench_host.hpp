// A router host for benchmarks: events dropped, posted work run on request.
#pragma once

// A host for benchmarks that route commands: events are dropped, and posted
// work runs when the benchmark asks for it.

#include "commands/router.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace corvane::bench {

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
  // Waits for one piece of posted work and runs it.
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

}  // namespace corvane::bench
