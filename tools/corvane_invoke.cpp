// corvane-invoke: runs commands through the real router without a display.
//
//   corvane-invoke [--linger MS] COMMAND [JSON-ARGS]
//   corvane-invoke --table
//   corvane-invoke --services-table
//
// Prints "EVENT <name> <payload>" for every event as it is sent, then
// "OK <answer>" or "ERR <error as a JSON string>". While the command runs,
// each line "COMMAND [JSON-ARGS]" on standard input starts another command in
// the same process; its lines carry the prefix "[N] ", N being the input line
// number. The program ends once the first command has answered, or, with
// --linger, MS milliseconds after that answer, printing meanwhile what still
// comes (events of work that goes on after its command answered, such as a
// background install, and lines of commands from standard input). The exit
// status is that of the first command either way.
//
// --table prints every registered command with the argument keys it reads, as
// one JSON object: {"command": ["key", ...], ...}. --services-table prints the
// operations of the shell's own services for the pages the same way:
// {"service": {"operation": ["key", ...], ...}, ...}.
#include "commands/register.hpp"
#include "commands/router.hpp"
#include "common/json.hpp"
#include "services/desktop/service_table.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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
  // Like pop, but answers an empty function once `deadline` has passed.
  std::function<void()> pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return {};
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

// Commands for testing the driver itself, registered only when
// CORVANE_INVOKE_DEV_COMMANDS=1: `dev_wait` sends "dev:waiting" and blocks
// until `dev_release` opens its gate; `dev_emit_later` answers at once and
// sends "dev:late" `ms` milliseconds later, as a background install does.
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
  router.task("dev_emit_later", std::tuple{Required<uint32_t>{"ms"}},
              [](const commands::Context& ctx, uint32_t ms) -> std::expected<void, std::string> {
                std::thread([&app = ctx.app(), ms] {
                  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                  app.emit("dev:late", json::Value{{"ms", ms}});
                }).detach();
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

// Reads the MS of --linger: decimal digits only.
std::optional<uint32_t> parse_ms(std::string_view text) {
  uint32_t ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return ms;
}

// Every command of the program, and the driver's own when asked for.
void register_commands(commands::Router& router) {
  commands::register_all(router);
  if (const char* dev = std::getenv("CORVANE_INVOKE_DEV_COMMANDS"); dev && std::string(dev) == "1")
    register_dev_commands(router);
}

int print_table() {
  MainQueue queue;
  HeadlessHost host(queue);
  commands::Router router(host);
  register_commands(router);
  json::Value table = json::Value::object();
  for (const auto& name : router.names()) table[name] = router.keys(name).value();
  print_line(json::dump_compact(table));
  return 0;
}

int print_services_table() {
  json::Value table = json::Value::object();
  for (const auto& op : desktop::service_table()) {
    json::Value keys = json::Value::array();
    for (auto key : op.keys) keys.push_back(std::string(key));
    table[std::string(op.service)][std::string(op.operation)] = std::move(keys);
  }
  print_line(json::dump_compact(table));
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: corvane-invoke [--linger MS] COMMAND [JSON-ARGS]\n"
               "       corvane-invoke --table\n"
               "       corvane-invoke --services-table\n"
               "  --linger MS  after the first command has answered, keep printing events\n"
               "               (and the lines of commands from standard input) for MS\n"
               "               milliseconds, then exit with the first command's status\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> words(argv + 1, argv + argc);
  if (words.size() == 1 && words[0] == "--table") return print_table();
  if (words.size() == 1 && words[0] == "--services-table") return print_services_table();
  std::optional<uint32_t> linger_ms;
  if (!words.empty() && words[0] == "--linger") {
    if (words.size() < 2 || !(linger_ms = parse_ms(words[1]))) return usage();
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty() || words.size() > 2) return usage();
  const std::string name(words[0]);
  auto args = json::parse_value(words.size() == 2 ? words[1] : "{}");
  if (!args) {
    std::fprintf(stderr, "corvane-invoke: JSON-ARGS is not JSON: %s\n", args.error().c_str());
    return 2;
  }

  MainQueue queue;
  HeadlessHost host(queue);
  commands::Router router(host);
  register_commands(router);

  int exit_code = -1;
  // Work a command starts may go on sending events through its handle after
  // the command has answered, so every handle is kept to the end. Used on
  // this (the delivering) thread only.
  std::vector<std::shared_ptr<PrintingHandle>> handles;
  auto start = [&](std::string cmd, json::Value payload, std::string prefix, bool first) {
    commands::Call call;
    call.name = cmd;
    call.payload = std::move(payload);
    call.app = handles.emplace_back(std::make_shared<PrintingHandle>(queue, prefix));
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
  if (linger_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*linger_ms);
    while (auto fn = queue.pop_until(deadline)) fn();
  }
  std::fflush(stdout);
  // Commands started from standard input may still be running; they end with
  // the process.
  std::_Exit(exit_code);
}
