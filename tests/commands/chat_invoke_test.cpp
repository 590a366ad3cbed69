// The session commands through the headless driver, as a separate process.
#include "common/json.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {
using namespace corvane;

struct ChatRun {
  int status;
  std::string out;
};

// Runs `corvane-invoke name args` in `cwd` and collects its output.
ChatRun invoke(const std::string& name, const std::string& args, const std::string& cwd) {
  // The JSON text travels as one argument, so no shell quoting is involved. Only standard output
  // is kept beside the exit status, because the driver prints its ERR lines there as well.
  auto r = test::run_invoke({name, args}, cwd);
  return {r.exit_code, std::move(r.stdout_bytes)};
}

// The answer of an "OK <json>" line.
json::Ordered answer(const ChatRun& r) {
  // A non-fatal check, since gtest's fatal assertions can't be used in a function that returns a
  // value. Execution goes on after a mismatch, so the tests assert status 0 before they call this.
  EXPECT_TRUE(r.out.starts_with("OK ")) << r.out;
  // Skips the three characters of "OK "; the newline at the end is plain JSON whitespace. Text
  // that doesn't parse becomes a default value.
  return json::parse_document(r.out.substr(3)).value_or(json::Ordered());
}

TEST(ChatInvoke, CreateAppendGetAndList) {
  corvane::test::TempDir dir;
  const std::string cwd = dir.path().string();
  // A relative storage path is taken from the driver's working folder.
  auto created =
      invoke("session_store_create", R"({"storagePath":"proj/.corvane","model":"m1"})", cwd);
  ASSERT_EQ(created.status, 0) << created.out;
  const auto session = answer(created);
  const auto id = session["id"].get<std::string>();
  const auto created_at = session["createdAt"].get<std::string>();
  // The id and time are made at run time, so they are read back and spliced in. Comparing the
  // whole line also pins the key order and that both times start out equal.
  EXPECT_EQ(created.out, fmt::format("OK {{\"id\":\"{}\",\"model\":\"m1\",\"messages\":[],"
                                     "\"createdAt\":\"{}\",\"updatedAt\":\"{}\"}}\n",
                                     id, created_at, created_at));

  auto appended = invoke(
      "session_store_append_message",
      fmt::format(R"({{"storagePath":"proj/.corvane","id":"{}","role":"user","content":"Hello"}})",
                  id),
      cwd);
  EXPECT_EQ(appended.status, 0);
  // Every window showing the session is told it changed.
  EXPECT_EQ(appended.out,
            fmt::format("EVENT chat-session-changed {{\"id\":\"{}\"}}\nOK null\n", id));

  auto got = invoke("session_store_get",
                    fmt::format(R"({{"storagePath":"proj/.corvane","id":"{}"}})", id), cwd);
  ASSERT_EQ(got.status, 0) << got.out;
  const auto updated_at = answer(got)["updatedAt"].get<std::string>();
  // Equal is allowed, as the append may fall in the same clock tick as the creation.
  EXPECT_GE(updated_at, created_at);
  EXPECT_EQ(got.out,
            fmt::format("OK {{\"id\":\"{}\",\"model\":\"m1\",\"messages\":[{{\"type\":\"message\","
                        "\"role\":\"user\",\"content\":\"Hello\"}}],\"createdAt\":\"{}\","
                        "\"updatedAt\":\"{}\"}}\n",
                        id, created_at, updated_at));

  auto listed = invoke("session_store_list", R"({"storagePath":"proj/.corvane"})", cwd);
  EXPECT_EQ(listed.status, 0);
  // The title is the text of the appended user message; model and messages are not part of a list
  // entry.
  EXPECT_EQ(listed.out,
            fmt::format("OK [{{\"id\":\"{}\",\"updatedAt\":\"{}\",\"title\":\"Hello\"}}]\n", id,
                        updated_at));

  // An id that would climb out of the storage folder is answered with an error and status 1.
  auto refused = invoke("session_store_get", R"({"storagePath":"proj/.corvane","id":"../x"})", cwd);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "ERR \"Invalid session id\"\n");
}

}  // namespace
