// corvane-invoke: runs commands through the real router without a display.
//
//   corvane-invoke COMMAND [JSON-ARGS]
//
// Prints "EVENT <name> <payload>" for every event as it is sent, then
// "OK <answer>" or "ERR <error as a JSON string>". While the command runs,
// each line "COMMAND [JSON-ARGS]" on standard input starts another command in
// the same process; its lines carry the prefix "[N] ", N being the input line
// number. The program ends once the first command has answered.
#include "commands/register.hpp"
#include "commands/router.hpp"
#include "common/json.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace corvane;

class MainQueue {
 public:
  void push(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  std::function<void()> pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    return fn;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints the events of one command, with that command's prefix.
class PrintingHandle : public AppHandle {
 public:
  PrintingHandle(MainQueue& queue, std::string prefix)
      : queue_(queue), prefix_(std::move(prefix)) {}
  void emit(std::string_view name, json::Value payload) override {
    queue_.push([line = fmt::format("{}EVENT {} {}", prefix_, name, json::dump_compact(payload))] {
      print_line(line);
    });
  }

 private:
  MainQueue& queue_;
  std::string prefix_;
};

class HeadlessHost : public commands::Host {
 public:
  explicit HeadlessHost(MainQueue& queue) : queue_(queue), app_(queue, "") {}
  AppHandle& app() override { return app_; }
  void post(std::function<void()> fn) override { queue_.push(std::move(fn)); }

 private:
  MainQueue& queue_;
  PrintingHandle app_;
};

// Two commands for testing the driver itself, registered only when
// CORVANE_INVOKE_DEV_COMMANDS=1: `dev_wait` sends "dev:waiting" and blocks
// until `dev_release` opens its gate.
void register_dev_commands(commands::Router& router) {
  struct Gates {
    std::mutex mutex;
    std::condition_variable cv;
    std::set<std::string> open;
  };
  static Gates gates;
  using commands::Required;
  router.task("dev_wait", std::tuple{Required<std::string>{"gate"}},
              [](const commands::Context& ctx,
                 std::string gate) -> std::expected<json::Value, std::string> {
                ctx.app().emit("dev:waiting", json::Value{{"gate", gate}});
                std::unique_lock lock(gates.mutex);
                gates.cv.wait(lock, [&] { return gates.open.contains(gate); });
                return json::Value(gate);
              });
  router.task("dev_release", std::tuple{Required<std::string>{"gate"}},
              [](const commands::Context&, std::string gate) -> std::expected<void, std::string> {
                {
                  std::lock_guard lock(gates.mutex);
                  gates.open.insert(gate);
                }
                gates.cv.notify_all();
                return {};
              });
}

std::string answer_line(const commands::Answer& answer) {
  if (answer) return "OK " + json::dump_compact(*answer);
  return "ERR " + json::dump_compact(json::Value(answer.error()));
}

// Splits "COMMAND [JSON-ARGS]".
bool split_line(const std::string& line, std::string& name, std::string& args) {
  const auto start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return false;
  const auto end = line.find_first_of(" \t", start);
  name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  args = end == std::string::npos ? "" : line.substr(end + 1);
  if (args.find_first_not_of(" \t\r") == std::string::npos) args = "{}";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: corvane-invoke COMMAND [JSON-ARGS]\n");
    return 2;
  }
  const std::string name = argv[1];
  auto args = json::parse_value(argc == 3 ? argv[2] : "{}");
  if (!args) {
    std::fprintf(stderr, "corvane-invoke: JSON-ARGS is not JSON: %s\n", args.error().c_str());
    return 2;
  }

  MainQueue queue;
  HeadlessHost host(queue);
  commands::Router router(host);
  commands::register_all(router);
  if (const char* dev = std::getenv("CORVANE_INVOKE_DEV_COMMANDS"); dev && std::string(dev) == "1")
    register_dev_commands(router);

  int exit_code = -1;
  auto start = [&](std::string cmd, json::Value payload, std::string prefix, bool first) {
    commands::Call call;
    call.name = cmd;
    call.payload = std::move(payload);
    call.app = std::make_shared<PrintingHandle>(queue, prefix);
    call.reply = [prefix, first, &exit_code](commands::Answer answer) {
      print_line(prefix + answer_line(answer));
      if (first) exit_code = answer ? 0 : 1;
    };
    if (!router.route(std::move(call))) {
      const std::string text = commands::not_found_text(cmd);
      queue.push([prefix, first, text, &exit_code] {
        print_line(prefix + "ERR " + json::dump_compact(json::Value(text)));
        if (first) exit_code = 1;
      });
    }
  };

  start(name, std::move(*args), "", true);

  std::thread([&queue, &start] {
    std::string line;
    for (size_t n = 1; std::getline(std::cin, line); ++n) {
      std::string cmd, raw;
      if (!split_line(line, cmd, raw)) continue;
      const std::string prefix = fmt::format("[{}] ", n);
      auto payload = json::parse_value(raw);
      if (!payload) {
        queue.push([prefix, text = "JSON-ARGS is not JSON: " + payload.error()] {
          print_line(prefix + "ERR " + json::dump_compact(json::Value(text)));
        });
        continue;
      }
      queue.push([&start, cmd, prefix, p = std::move(*payload)]() mutable {
        start(cmd, std::move(p), prefix, false);
      });
    }
  }).detach();

  while (exit_code < 0) queue.pop()();
  std::fflush(stdout);
  // Commands started from standard input may still be running; they end with
  // the process.
  std::_Exit(exit_code);
}
