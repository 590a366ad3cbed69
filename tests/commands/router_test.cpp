/*
 * Sends calls through the router and checks what comes back: decoded arguments, error texts,
 * events, and the thread a body runs on. The fixture adds small probe commands whose answers
 * reveal how they were called, and the tests use them beside a few real commands. A call is looked
 * up by its exact name, its arguments are decoded key by key, and only then does the body run. A
 * failure at any of these steps, or an exception in the body, ends as an error text in the answer.
 */
#include "support/test_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {
using namespace corvane;
using namespace corvane::commands;
using corvane::test::TestHost;

// A host with a few probe commands beside the real ones.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = host.router();
    // The tuple sets the order in which keys are decoded, and the lambda's parameters after the
    // context must follow it. The four keys cover a required value, an optional one, any JSON that
    // must be present, and an optional list.
    r.task("probe_keys",
           std::tuple{Required<std::string>{"path"}, Optional<uint64_t>{"limit"}, AnyJson{"input"},
                      Optional<std::vector<std::string>>{"tags"}},
           [this](const Context&, std::string path, std::optional<uint64_t> limit,
                  json::Value input, std::optional<std::vector<std::string>> tags)
               -> std::expected<json::Value, std::string> {
             // Lets a test prove that a failed decoding never reached the body. The counter is
             // atomic because a task's body runs on another thread than the test.
             ++body_runs;
             // Absent optionals are written out as null, so the answer shows what the body
             // received for each key.
             return json::Value{{"path", path},
                                {"limit", limit ? json::Value(*limit) : json::Value(nullptr)},
                                {"input", input},
                                {"tags", tags ? json::Value(*tags) : json::Value(nullptr)}};
           });
    // The return type has to be spelled out, since a body that only throws gives the compiler
    // nothing to deduce it from.
    r.task("probe_throw", std::tuple{}, [](const Context&) -> std::expected<void, std::string> {
      throw std::runtime_error("exploded");
    });
    r.task("probe_events", std::tuple{Required<int64_t>{"n"}},
           [](const Context& ctx, int64_t n) -> std::expected<json::Value, std::string> {
             // Events go out while the body is still running, before it has an answer to give.
             for (int64_t i = 0; i < n; ++i) ctx.app().emit("probe:tick", json::Value{{"i", i}});
             return json::Value(n);
           });
    r.immediate("probe_now", std::tuple{},
                [](const Context&) -> std::expected<json::Value, std::string> {
                  // Answers a hash of the thread it runs on, which a test can compare with its
                  // own.
                  return json::Value(std::hash<std::thread::id>{}(std::this_thread::get_id()));
                });
  }

  TestHost host;
  std::atomic<int> body_runs = 0;
};

// An optional key may be absent or null, and both reach the body as null. A required key refuses
// null, while "input" takes null but must be there. Unknown keys are ignored. An array as the
// whole payload holds no keys, so it fails like {} at "path".
TEST_F(RouterTest, ArgumentDecodingTexts) {
  struct Case {
    const char* args;
    const char* expect;  // answer JSON, or the error text prefixed with "!"
  } cases[] = {
      {R"({"path":"p","input":null})", R"({"input":null,"limit":null,"path":"p","tags":null})"},
      {R"({"path":"p","input":[1],"limit":null,"tags":null,"extra":true})",
       R"({"input":[1],"limit":null,"path":"p","tags":null})"},
      {R"({"path":"p","input":{},"limit":9,"tags":["a"]})",
       R"({"input":{},"limit":9,"path":"p","tags":["a"]})"},
      {R"({})", "!command probe_keys missing required key path"},
      {R"({"path":"p"})", "!command probe_keys missing required key input"},
      {R"({"path":null,"input":1})",
       "!invalid args `path` for command `probe_keys`: invalid type: null, expected a string"},
      {R"({"path":5})",
       "!invalid args `path` for command `probe_keys`: invalid type: integer `5`, expected a "
       "string"},
      {R"({"path":"p","limit":-1})",
       "!invalid args `limit` for command `probe_keys`: invalid value: integer `-1`, expected u64"},
      // The first failing key decides, in the body's order.
      {R"({"path":"p","limit":"x","tags":5})",
       "!invalid args `limit` for command `probe_keys`: invalid type: string \"x\", expected u64"},
      {R"({"path":"p","input":1,"tags":[1]})",
       "!invalid args `tags` for command `probe_keys`: invalid type: integer `1`, expected a "
       "string"},
      {R"([1,2])", "!command probe_keys missing required key path"},
  };
  for (const auto& c : cases) {
    // Reset for each case, so the count below is of this call alone.
    body_runs = 0;
    auto a = host.call_json("probe_keys", c.args);
    if (c.expect[0] == '!') {
      ASSERT_FALSE(a) << c.args;
      // Skips the "!" that marks an error case.
      EXPECT_EQ(a.error(), c.expect + 1) << c.args;
      EXPECT_EQ(body_runs, 0) << c.args;
    } else {
      ASSERT_TRUE(a) << c.args << " -> " << a.error();
      // The answer is compared as text, so the expected JSON lists its keys in sorted order:
      // input, limit, path, tags.
      EXPECT_EQ(json::dump_compact(*a), c.expect);
      EXPECT_EQ(body_runs, 1);
    }
  }
}

// Raw bytes hold no named arguments, so the refusal names "path", the first key to be decoded.
TEST_F(RouterTest, BytesPayloadIsRefusedAtTheFirstKey) {
  auto a = host.call("probe_keys", Bytes{{1, 2, 3}});
  EXPECT_EQ(a.error(),
            "command probe_keys expected a value for key path but the IPC call used a bytes "
            "payload");
  // A command without keys has nothing to refuse.
  EXPECT_TRUE(host.call("probe_now", Bytes{{1}}));
}

// The system reads a path only up to a NUL: a storage root holding one would
// name another folder, so every command refuses it before its body runs.
TEST_F(RouterTest, StorageRootsWithANulAreRefused) {
  // In a raw string the backslash stays as written, so the NUL appears only when the JSON is
  // parsed. A real NUL in the literal would cut the C string short.
  const std::string root = R"("/tmp/x\u0000/elsewhere")";
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"session_store_list", R"({"storagePath":)" + root + "}"},
      {"session_store_get", R"({"storagePath":)" + root + R"(,"id":"s"})"},
      {"session_store_set_tool_status",
       R"({"storage_path":)" + root + R"(,"id":"s","tool_use_id":"t","status":"running"})"},
      {"workflow_list", R"({"storagePath":)" + root + "}"},
      {"logs_list", R"({"storagePath":)" + root + "}"},
      {"config_get", R"({"storagePath":)" + root + "}"},
      {"chat_tool_execute",
       R"({"name":"cli_exec","input":{"command":"true"},"storagePath":)" + root + "}"},
  };
  // The text says storagePath even for the command whose key is spelled storage_path.
  for (const auto& [name, args] : calls) {
    auto r = host.call_json(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "storagePath must not contain a NUL character") << name;
  }
}

// Case, surrounding spaces and a shortened name all make a different name, and so does the empty
// one. The last call shows that the exact spelling does work.
TEST_F(RouterTest, NamesMatchExactly) {
  for (const char* name : {"Storage_path_get", "storage_path_get ", " storage_path_get",
                           "storage_path", "STORAGE_PATH_GET", ""}) {
    EXPECT_FALSE(host.router().has(name)) << name;
    EXPECT_EQ(host.call(name).error(), fmt::format("Command {} not found", name));
  }
  EXPECT_TRUE(host.call("storage_path_get"));
}

// The exception's own text becomes the error, with nothing added.
TEST_F(RouterTest, ExceptionsBecomeErrorAnswers) {
  EXPECT_EQ(host.call("probe_throw").error(), "exploded");
}

// 500 events make a lost or reordered one likely to show. They are all counted right after the
// call returns, so none may arrive later than the answer.
TEST_F(RouterTest, EventsArriveBeforeTheAnswerInOrder) {
  auto a = host.call_json("probe_events", R"({"n":500})");
  ASSERT_TRUE(a);
  ASSERT_EQ(host.events().size(), 500u);
  for (size_t i = 0; i < 500; ++i) {
    EXPECT_EQ(host.events()[i].name, "probe:tick");
    EXPECT_EQ(host.events()[i].payload["i"].get<int64_t>(), static_cast<int64_t>(i));
  }
}

TEST_F(RouterTest, ImmediateCommandsRunOnTheDeliveringThreadAndTasksDoNot) {
  auto a = host.call("probe_now");
  ASSERT_TRUE(a);
  // Equal hashes mean the body ran on this test's thread, the one that made the call.
  EXPECT_EQ(a->get<size_t>(), std::hash<std::thread::id>{}(std::this_thread::get_id()));
  EXPECT_EQ(host.router().delivery("probe_now"), Router::Delivery::kImmediate);
  EXPECT_EQ(host.router().delivery("storage_path_get"), Router::Delivery::kTask);
}

// Counts the replies per call instead of only noting them, so a call answered twice fails just
// like one never answered.
TEST_F(RouterTest, ManyConcurrentCallsEachAnswerOnce) {
  std::vector<int> answers(200, 0);
  for (int i = 0; i < 200; ++i) {
    Call c;
    c.name = "probe_events";
    // The calls emit 0, 1 or 2 events in turn, which varies the work they do.
    c.payload = json::Value{{"n", i % 3}};
    // `i` is copied because the loop moves on before the reply may come; `answers` is shared and
    // never resized, so its elements stay in place.
    c.reply = [&answers, i](Answer a) {
      ASSERT_TRUE(a);
      ++answers[static_cast<size_t>(i)];
    };
    ASSERT_TRUE(host.router().route(std::move(c)));
  }
  // Drain until all have answered.
  while (host.call("probe_now") && std::count(answers.begin(), answers.end(), 1) < 200) {
  }
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), 200);
}

}  // namespace
