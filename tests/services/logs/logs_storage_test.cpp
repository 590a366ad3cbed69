/*
 * Tests a log store that keeps one JSON file per record, named after the record's time stamp, in a
 * "logs" folder under the given root. Most tests inject a fixed clock so that names and contents
 * can be predicted, add records through the JSON reader and then look at both the folder and the
 * listing. The heavier ones run writers in parallel or kill them mid-write, to show that records
 * neither overwrite each other nor end up half written.
 */
#include "services/logs/logs_storage.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

namespace {
using namespace corvane;
using corvane::test::TempDir;
using namespace std::chrono;
namespace fs = std::filesystem;

// 2025-03-01T09:15:27 UTC.
const time::Clock::time_point kSecond{seconds(1740820527)};

// Returns the same instant on each call, which is also how the tests force two records onto one
// time stamp.
logs::LogsStorage::Now fixed(time::Clock::time_point tp) {
  return [tp] { return tp; };
}

logs::AddLogInput input(std::string_view json_text) {
  return logs::AddLogInput::read_json(json::parse_document(json_text).value()).value();
}

// Sorted because directory_iterator gives no fixed order. Names are not filtered, so a leftover
// temporary file would show up in the comparisons and counts.
std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogsStorage, WritesOneFileNamedAfterTheTimeStamp) {
  TempDir root;
  logs::LogsStorage store(root.path(), fixed(kSecond + microseconds(123456)));
  // The caller's "id" and "timestamp" are replaced by the store's own, and the shuffled keys are
  // written in a fixed order. The whole numbers given as costs come back as 1.0 and 0.0.
  auto e = store.add_log(input(R"({"id":"mine","timestamp":"then","error":"boom","outputLength":20,
      "inputLength":10,"cost":{"totalCostUsd":1,"costPerOutputToken":0.5,"costPerInputToken":0,
      "estimated":true},"usage":{"totalTokens":3,"completionTokens":2,"promptTokens":1},
      "context":{"type":"chat","sessionId":"s","ruleId":"r"},"model":"gpt","provider":"remote"})"));
  ASSERT_TRUE(e) << e.error();
  // 36 characters is the length of a UUID written with hyphens.
  EXPECT_EQ(e->id.size(), 36u);
  EXPECT_NE(e->id, "mine");
  EXPECT_EQ(e->timestamp, "2025-03-01T09:15:27.123456+00:00");
  // The name is the time stamp with its colons and its dot turned into hyphens; the plus sign
  // stays.
  const auto path = root.path() / "logs" / "2025-03-01T09-15-27-123456+00-00.json";
  EXPECT_EQ(files::read(path).value_or(""), fmt::format(R"({{
  "id": "{}",
  "timestamp": "2025-03-01T09:15:27.123456+00:00",
  "provider": "remote",
  "model": "gpt",
  "context": {{
    "ruleId": "r",
    "sessionId": "s",
    "type": "chat"
  }},
  "usage": {{
    "promptTokens": 1,
    "completionTokens": 2,
    "totalTokens": 3
  }},
  "cost": {{
    "costPerInputToken": 0.0,
    "costPerOutputToken": 0.5,
    "totalCostUsd": 1.0,
    "estimated": true
  }},
  "inputLength": 10,
  "outputLength": 20,
  "error": "boom"
}})",
                                                        e->id));

  // On a whole second the fraction is left out of both the stamp and the file name. The null
  // "usage" and the fields not given are absent from the file rather than written as null.
  logs::LogsStorage whole(root.path(), fixed(kSecond));
  auto w = whole.add_log(input(R"({"provider":"local","model":"m","usage":null})"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->timestamp, "2025-03-01T09:15:27+00:00");
  EXPECT_EQ(files::read(root.path() / "logs" / "2025-03-01T09-15-27+00-00.json").value_or(""),
            fmt::format("{{\n  \"id\": \"{}\",\n  \"timestamp\": \"2025-03-01T09:15:27+00:00\",\n"
                        "  \"provider\": \"local\",\n  \"model\": \"m\"\n}}",
                        w->id));
}

TEST(LogsStorage, RecordsWithTheSameTimeStampKeepTheirOwnFiles) {
  TempDir root;
  // Five milliseconds print as three digits, "005", where the microsecond stamp in the test above
  // needed six.
  logs::LogsStorage store(root.path(), fixed(kSecond + milliseconds(5)));
  auto first = store.add_log(input(R"({"provider":"p","model":"first"})"));
  auto second = store.add_log(input(R"({"provider":"p","model":"second"})"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(file_names(store.dir()),
            (std::vector<std::string>{"2025-03-01T09-15-27-005+00-00.json",
                                      "2025-03-01T09-15-27-005+00-00_001.json"}));
  // The later record comes first even on a tie: "_" (0x5F) sorts above "." (0x2E), so in
  // descending name order "..._001.json" precedes the plain name.
  auto list = store.list_logs(std::nullopt);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, second->id);
  EXPECT_EQ((*list)[1].id, first->id);
}

TEST(LogsStorage, ConcurrentRecordsWithTheSameTimeStampAreAllKept) {
  TempDir root;
  // One store is shared by eight threads writing ten records each, all on one stamp, so 80 writes
  // compete for names. Exactly 80 files means that none was overwritten and no temporary was left.
  const logs::LogsStorage store(root.path(), fixed(kSecond));
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(store.add_log(input(R"({"provider":"p","model":"m"})")));
      }
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(file_names(store.dir()).size(), 80u);
  // The limit is well above 80, so that a short result can only come from lost or unreadable
  // records.
  EXPECT_EQ(store.list_logs(1000).value().size(), 80u);
}

// A child process adds records until it is killed in the middle of a write,
// round after round; what is left must all read back.
TEST(LogsStorage, KilledWritersLeaveOnlyWholeRecords) {
  TempDir root;
  const logs::LogsStorage store(root.path());
  // The folder has to exist before inotify can watch it.
  ASSERT_TRUE(store.ensure_dir());
  // Large enough that a write takes a while.
  auto big = input(R"({"provider":"p","model":"m"})");
  big.error = std::string(128 * 1024, 'e');
  // Files appearing in the folder tell when the writer is at work.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Both events are needed to see a name however it appears: IN_CREATE for files made in the
  // folder, IN_MOVED_TO for files renamed into place.
  ASSERT_GE(::inotify_add_watch(watch, store.dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
  // Reads until nothing is pending; the watch is non-blocking, so the loop ends instead of waiting
  // for more events.
  auto drain = [&] {
    char buf[4096];
    while (::read(watch, buf, sizeof buf) > 0) {
    }
  };
  // Seeded afresh, so each run kills the writers at other moments.
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child must never leave this loop, or it would carry on with the parent's test code.
      // SIGKILL ends it.
      for (;;) (void)store.add_log(big);
    }
    // Kill after one to three new names, at once or a little later.
    for (int seen = 0, want = 1 + static_cast<int>(rng() % 3); seen < want; ++seen) {
      pollfd p{.fd = watch, .events = POLLIN, .revents = 0};
      // The ten-second bound makes a stuck writer fail the test instead of hanging it. Names that
      // arrive together are drained together and count once.
      ASSERT_EQ(::poll(&p, 1, 10000), 1);
      drain();
    }
    std::this_thread::sleep_for(microseconds(rng() % 100));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping the child here makes sure that it has stopped writing before the next round starts
    // or the files are counted.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Drops events that came in before the kill, so that the next round counts names made by its
    // own child.
    drain();
  }
  ::close(watch);

  size_t records = 0;
  std::vector<fs::path> others;
  for (const auto& e : fs::directory_iterator(store.dir())) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".json")) {
      others.push_back(e.path());
      continue;
    }
    ++records;
    // A file that cannot be read becomes empty text, which does not parse and is therefore
    // reported as torn too.
    auto doc = json::parse_document(files::read(e.path()).value_or(""));
    EXPECT_TRUE(doc && logs::LLMLogEntry::read_json(*doc)) << name << " is torn";
  }
  EXPECT_GT(records, 0u);
  // Listing skips unreadable files silently, so the count is compared with the number of ".json"
  // names found on disk.
  EXPECT_EQ(store.list_logs(1000000).value().size(), records);

  // Temporaries of the killed writes go with the next write once they are old.
  for (const auto& p : others) {
    EXPECT_TRUE(p.filename().string().starts_with(".")) << p;
    fs::last_write_time(p, fs::file_time_type::clock::now() - hours(2));
  }
  ASSERT_TRUE(store.add_log(input(R"({"provider":"p","model":"m"})")));
  // The earlier records plus the new one: a temporary that outlived this write would raise the
  // count.
  EXPECT_EQ(file_names(store.dir()).size(), records + 1);
}

TEST(LogsStorage, ListingSkipsWhatDoesNotReadAndStopsAtTheLimit) {
  TempDir root;
  std::vector<std::string> ids;
  // The stores run one second apart, so ids holds the records from oldest to newest.
  for (int i = 0; i < 3; ++i) {
    logs::LogsStorage store(root.path(), fixed(kSecond + seconds(i)));
    ids.push_back(store.add_log(input(R"({"provider":"p","model":"m"})")).value().id);
  }
  const fs::path dir = root.path() / "logs";
  // Sorted above every record by name, yet none of them is one.
  std::ofstream(dir / "9-not-json.json") << "{";
  std::ofstream(dir / "8-no-id.json") << R"({"timestamp":"t","provider":"p","model":"m"})";
  std::ofstream(dir / "7-NOTES.JSON") << "{}";
  fs::create_directories(dir / "6-folder.json");
  // Points to a good record, so following the link would list ids[0] twice.
  fs::create_symlink(dir / "2025-03-01T09-15-27+00-00.json", dir / "5-link.json");

  logs::LogsStorage store(root.path());
  auto ids_of = [&](std::optional<uint64_t> limit) {
    std::vector<std::string> out;
    const auto list = store.list_logs(limit).value();
    for (const auto& e : list) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids_of(std::nullopt), (std::vector<std::string>{ids[2], ids[1], ids[0]}));
  // The limit counts records returned, not names looked at: the five entries that sort higher do
  // not use it up.
  EXPECT_EQ(ids_of(2), (std::vector<std::string>{ids[2], ids[1]}));
  EXPECT_EQ(ids_of(1), (std::vector<std::string>{ids[2]}));
  EXPECT_TRUE(ids_of(0).empty());

  TempDir fresh;
  // None of these folders exists, and listing creates them even with a limit of 0.
  logs::LogsStorage empty(fresh.path() / "a" / "b");
  EXPECT_TRUE(empty.list_logs(0).value().empty());
  EXPECT_TRUE(fs::is_directory(fresh.path() / "a" / "b" / "logs"));
}

TEST(LogsStorage, RecordReaderTexts) {
  // Records, and the structs within them, may come as objects or as arrays in field order. The
  // last row gives all eight values by position and reads; nine values, or a context with one of
  // its four, are refused. With several fields missing the first one is named, so {} complains
  // about `provider`.
  struct Case {
    const char* input;
    const char* error;  // empty when the input reads
  } cases[] = {
      {R"({"provider":"p"})", "missing field `model`"},
      {R"({})", "missing field `provider`"},
      {R"({"provider":"p","model":"m","inputLength":-1})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"provider":"p","model":"m","inputLength":2.5})",
       "invalid type: floating point `2.5`, expected usize"},
      {R"({"provider":"p","model":"m","outputLength":"3"})",
       "invalid type: string \"3\", expected usize"},
      {R"({"provider":"p","model":"m","context":{"ruleId":"r"}})", "missing field `type`"},
      {R"({"provider":"p","model":"m","usage":{"promptTokens":1,"completionTokens":2}})",
       "missing field `totalTokens`"},
      {R"({"provider":"p","model":"m","cost":{"costPerInputToken":null}})",
       "invalid type: null, expected f64"},
      {R"({"provider":"p","model":"m","cost":[1,2,3,"yes"]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"provider":"p","model":"m","context":["r"]})",
       "invalid length 1, expected struct LogContext with 4 elements"},
      {R"(["p","m",null,null,null,null,null,null,null])",
       "invalid length 9, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct AddLogInput"},
      {R"(["p","m",[null,null,null,"t"],[1,2,3],[0,0,0,null],1,2,"e"])", ""},
  };
  for (const auto& c : cases) {
    auto r = logs::AddLogInput::read_json(json::parse_document(c.input).value());
    // Success maps to the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.input;
  }
}

}  // namespace
