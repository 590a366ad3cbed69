#pragma once

#include "commands/register.hpp"
#include "commands/router.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane::test {

// A host whose delivering thread is the test itself: `call` routes a command
// and runs posted work until its answer arrives.
class TestHost : public commands::Host, public AppHandle {
 public:
  struct Event {
    std::string name;
    json::Value payload;
  };

  TestHost() : router_(*this) { commands::register_all(router_); }

  AppHandle& app() override { return *this; }
  void post(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  void emit(std::string_view name, json::Value payload) override {
    post([this, e = Event{std::string(name), std::move(payload)}]() mutable {
      events_.push_back(std::move(e));
    });
  }

  commands::Router& router() { return router_; }
  const std::vector<Event>& events() const { return events_; }

  // Routes one call and waits for its answer; an unknown name answers the
  // shell's "not found" text.
  commands::Answer call(std::string name, commands::Payload payload = json::Value::object()) {
    std::optional<commands::Answer> answer;
    commands::Call c;
    c.name = name;
    c.payload = std::move(payload);
    c.reply = [&answer](commands::Answer a) { answer = std::move(a); };
    if (!router_.route(std::move(c))) return std::unexpected(commands::not_found_text(name));
    while (!answer) next()();
    return std::move(*answer);
  }

  // Runs posted work until `done` holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) next()();
  }

  // Runs posted work until an event satisfies `done`.
  void pump_until(const std::function<bool(const Event&)>& done) {
    while (std::ranges::none_of(events_, done)) next()();
  }

  commands::Answer call_json(std::string name, std::string_view args) {
    auto v = json::parse_value(args);
    if (!v) return std::unexpected("bad test JSON: " + v.error());
    return call(std::move(name), std::move(*v));
  }

 private:
  std::function<void()> next() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    return fn;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<Event> events_;
  commands::Router router_;
};

}  // namespace corvane::test
