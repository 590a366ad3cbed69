// Session listing: `session_store_list` over 1,000 sessions (100 in a quick
// run) of 200 timeline items each, against only reading the same files and
// parsing them with the JSON library's own parser. The gap is what the listing
// adds: the project's strict reader, interpreting the timelines, titles,
// sorting, the reply.
#include "bench_host.hpp"
#include "commands/register.hpp"
#include "commands/router.hpp"
#include "common/files.hpp"
#include "compare.hpp"
#include "storage/chat_session.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace {
using namespace corvane;
namespace fs = std::filesystem;

// Set during static initialization, so BENCH_QUICK must be in the environment before the program
// starts. The fixture and the checks of both sides use this one number.
const int kSessions = bench::quick() ? 100 : 1000;
constexpr int kItems = 200;

// A storage root holding the sessions, made once and removed at exit.
class SessionFixture {
 public:
  // Built on the first call. The benchmark makes that call before compare starts its clock, so
  // writing the files is not timed.
  static const SessionFixture& get() {
    static const SessionFixture fixture;
    return fixture;
  }
  const fs::path& root() const { return root_; }
  fs::path sessions() const { return storage::sessions_dir(root_); }

  // The error_code overload keeps a failed removal from throwing out of a destructor at exit.
  ~SessionFixture() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  SessionFixture() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-session-bench-XXXXXX").string();
    // mkdtemp fills in the X's inside tmpl itself, so root_ can only be set after it.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    fs::create_directories(sessions());
    for (int s = 0; s < kSessions; ++s) {
      storage::ChatSession session;
      // The seconds repeat every 60 sessions; the hex number keeps the file names distinct.
      // Session 75 gets 2025-01-31T09-15-15_0000004b.
      session.id = fmt::format("2025-01-31T09-15-{:02}_{:08x}", s % 60, s);
      session.model = "local-model";
      session.created_at = "2025-01-31T09:15:02.123456+00:00";
      // Days stay within 1 to 28, valid in any February, and run in a cycle, so update times do
      // not follow the ids: session 75 gets 2025-02-20T10:00:15, session 84 gets
      // 2025-02-01T10:00:24.
      session.updated_at = fmt::format("2025-02-{:02}T10:00:{:02}+00:00", 1 + s % 28, s % 60);
      for (int i = 0; i < kItems; ++i) session.messages.push_back(item(i));
      // Stops at once on a failed write, as a missing session would make both sides fail their
      // counts later.
      if (!files::write_atomic(sessions() / (session.id + ".json"), storage::to_pretty(session)))
        std::abort();
    }
  }

  // A mix of messages, finished tool calls and one waiting call in twenty.
  static storage::TimelineItem item(int i) {
    using storage::TimelineItem;
    const std::string id = fmt::format("toolu_{:06}", i);
    // Of every 20 items, 1 is a pending call, 4 are finished calls and 15 are messages, so a
    // session of 200 holds 10, 40 and 150. Item 199 falls in case 19, so each timeline ends with a
    // waiting call.
    switch (i % 20) {
      case 19:
        return {TimelineItem::Tool{id, "cli_exec", "ls -la", "Lists the folder",
                                   json::Value{{"command", "ls"}, {"args", {"-la"}}},
                                   storage::ToolRunStatus::kPending, "2025-01-31T09:16:00+00:00",
                                   "2025-01-31T09:16:00+00:00"}};
      case 2:
      case 6:
      case 10:
      case 14:
        return {TimelineItem::ToolLog{
            id, "cli_exec", "ls -la", R"({"exit_code":0,"stdout":"a.txt\nb.txt\nc.txt"})",
            "2025-01-31T09:16:00+00:00", json::Value{{"command", "ls"}, {"args", {"-la"}}},
            "Listed the folder"}};
      default:
        return {TimelineItem::Message{
            i % 2 == 0 ? "user" : "assistant",
            fmt::format("Message {} of the conversation, with a sentence or two of text that "
                        "stands for what people and the assistant usually write.",
                        i)}};
    }
  }

  fs::path root_;
};

using bench::BenchHost;

// The host, router and arguments are set up once and shared by all turns, so their cost stays out
// of the figures.
void BM_SessionListVsParse(benchmark::State& state) {
  const auto& fixture = SessionFixture::get();
  BenchHost host;
  commands::Router router(host);
  commands::register_all(router);
  const json::Value args = {{"storagePath", fixture.root().string()}};

  // The callback writes to locals of this lambda by reference, so the lambda must not return
  // before the answer has arrived.
  const bench::Side ours{.run = [&]() -> std::expected<void, std::string> {
    bool answered = false;
    size_t count = 0;
    commands::Call call{"session_store_list", args, [&](commands::Answer a) {
                          // A failed answer counts as 0 sessions, which the check below turns into
                          // an error.
                          count = a ? a->size() : 0;
                          answered = true;
                        }};
    router.route(std::move(call));
    while (!answered) host.run_one();
    // Without this check, a listing that skipped sessions would pass for a faster one.
    if (count != static_cast<size_t>(kSessions))
      return std::unexpected("the listing missed sessions");
    return {};
  }};
  // Every file read and parsed by the JSON library itself, nothing more.
  const bench::Side anchor{.run = [&]() -> std::expected<void, std::string> {
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(fixture.sessions())) {
      auto text = files::read(e.path());
      // An unreadable file is only skipped here; the count then falls short and fails the turn.
      if (!text) continue;
      // The last argument turns exceptions off: malformed text gives a discarded value, which is
      // left out of the count.
      auto doc = nlohmann::json::parse(*text, nullptr, false);
      count += doc.is_discarded() ? 0 : 1;
      benchmark::DoNotOptimize(doc);
    }
    if (count != static_cast<size_t>(kSessions)) return std::unexpected("files did not parse");
    return {};
  }};
  bench::compare(state, ours, anchor);
  state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_SessionListVsParse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace
