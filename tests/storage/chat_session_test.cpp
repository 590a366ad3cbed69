#include "storage/chat_session.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {
using namespace corvane;
using corvane::test::TempDir;

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each older layout is read and written back whole in the current one.
TEST(ChatSessionFile, OlderLayoutsAreRewrittenInTheCurrentLayout) {
  struct Case {
    const char* name;
    std::string file;
    std::string rewritten;
  } cases[] = {
      {"separate toolLogs and pendingTools lists",
       R"({"id":"s1","model":"m","extra":true,"messages":[
            {"type":"message","role":"user","content":"q1"},
            {"type":"message","role":"assistant","content":"A"},
            {"type":"message","role":"user","content":"q2"},
            {"type":"message","role":"assistant","content":"B"}],
          "toolLogs":[
            {"toolUseId":"l1","name":"cli_exec","command":"ls","result":"r1","createdAt":"t1"},
            {"toolUseId":"l2","name":"cli_exec","command":null,"result":"r2","createdAt":"t2",
             "activitySummary":"listed"},
            {"toolUseId":"l3","name":"n","result":"r3","createdAt":"t3","other":1},
            {"toolUseId":"l4","name":"n","result":"r4","createdAt":"t4"},
            {"toolUseId":"l5","name":"n","result":"r5","createdAt":"t5"}],
          "pendingTools":[
            {"toolUseId":"p1","name":"cli_exec","command":"rm x","input":{"b":1,"a":2},
             "status":"running","createdAt":"t6","updatedAt":"t7"}],
          "createdAt":"c","updatedAt":"u"})",
       R"({
  "id": "s1",
  "model": "m",
  "messages": [
    {
      "type": "message",
      "role": "user",
      "content": "q1"
    },
    {
      "type": "message",
      "role": "assistant",
      "content": "A"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l1",
      "name": "cli_exec",
      "command": "ls",
      "result": "r1",
      "created_at": "t1"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l2",
      "name": "cli_exec",
      "command": null,
      "result": "r2",
      "created_at": "t2",
      "activity_summary": "listed"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l3",
      "name": "n",
      "command": null,
      "result": "r3",
      "created_at": "t3"
    },
    {
      "type": "message",
      "role": "user",
      "content": "q2"
    },
    {
      "type": "message",
      "role": "assistant",
      "content": "B"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l4",
      "name": "n",
      "command": null,
      "result": "r4",
      "created_at": "t4"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l5",
      "name": "n",
      "command": null,
      "result": "r5",
      "created_at": "t5"
    },
    {
      "type": "tool",
      "tool_use_id": "p1",
      "name": "cli_exec",
      "command": "rm x",
      "explanation": null,
      "input": {
        "a": 2,
        "b": 1
      },
      "status": "running",
      "created_at": "t6",
      "updated_at": "t7"
    }
  ],
  "createdAt": "c",
  "updatedAt": "u"
})"},
      {"two legacy logs over three assistant messages",
       R"({"id":"s2","messages":[{"role":"assistant","content":"a1"},{"role":"assistant","content":"a2"},
            {"role":"assistant","content":"a3"}],
          "toolLogs":[{"toolUseId":"l1","name":"n","result":"r","createdAt":"t"},
                      {"toolUseId":"l2","name":"n","result":"r","createdAt":"t"}],
          "createdAt":"c","updatedAt":"u"})",
       R"({
  "id": "s2",
  "model": null,
  "messages": [
    {
      "type": "message",
      "role": "assistant",
      "content": "a1"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l1",
      "name": "n",
      "command": null,
      "result": "r",
      "created_at": "t"
    },
    {
      "type": "message",
      "role": "assistant",
      "content": "a2"
    },
    {
      "type": "toolLog",
      "tool_use_id": "l2",
      "name": "n",
      "command": null,
      "result": "r",
      "created_at": "t"
    },
    {
      "type": "message",
      "role": "assistant",
      "content": "a3"
    }
  ],
  "createdAt": "c",
  "updatedAt": "u"
})"},
      {"legacy logs without an assistant message vanish, pending tools stay",
       R"({"id":"s3","model":null,"messages":[{"role":"user","content":"q"}],
          "toolLogs":[{"toolUseId":"l1","name":"n","result":"r","createdAt":"t"}],
          "pendingTools":[{"toolUseId":"p","name":"n","command":"c","input":null,
                           "status":"pending","createdAt":"t","updatedAt":"t"}],
          "createdAt":"c","updatedAt":"u"})",
       R"({
  "id": "s3",
  "model": null,
  "messages": [
    {
      "type": "message",
      "role": "user",
      "content": "q"
    },
    {
      "type": "tool",
      "tool_use_id": "p",
      "name": "n",
      "command": "c",
      "explanation": null,
      "input": null,
      "status": "pending",
      "created_at": "t",
      "updated_at": "t"
    }
  ],
  "createdAt": "c",
  "updatedAt": "u"
})"},
      {"untagged messages and camelCase item keys; unreadable items dropped",
       R"({"id":"s4","messages":[42,"text",null,[1],{"role":"user","content":"hi"},
            {"type":"tool","toolUseId":"t1","name":"n","command":"c","explanation":"why",
             "input":{"z":{"y":1,"x":2}},"status":"running","createdAt":"x","updatedAt":"y"},
            {"type":"toolLog","toolUseId":"t0","name":"n","result":"r","createdAt":"x",
             "activitySummary":"s","input":{"k":[]}}],
          "createdAt":"c","updatedAt":"u"})",
       R"({
  "id": "s4",
  "model": null,
  "messages": [
    {
      "type": "message",
      "role": "user",
      "content": "hi"
    },
    {
      "type": "tool",
      "tool_use_id": "t1",
      "name": "n",
      "command": "c",
      "explanation": "why",
      "input": {
        "z": {
          "x": 2,
          "y": 1
        }
      },
      "status": "running",
      "created_at": "x",
      "updated_at": "y"
    },
    {
      "type": "toolLog",
      "tool_use_id": "t0",
      "name": "n",
      "command": null,
      "result": "r",
      "created_at": "x",
      "input": {
        "k": []
      },
      "activity_summary": "s"
    }
  ],
  "createdAt": "c",
  "updatedAt": "u"
})"},
  };
  for (const auto& c : cases) {
    TempDir root;
    write_file(root.path() / "chat-sessions" / "s.json", c.file);
    auto s = storage::session_store_get_inner(root.path(), "s");
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(storage::to_pretty(*s), c.rewritten) << c.name;
    EXPECT_EQ(storage::to_compact(*s),
              json::dump_compact(json::parse_document(c.rewritten).value()))
        << c.name;
  }
}

TEST(ChatSessionFile, TimelineItemsAreReadTolerantly) {
  // An empty expectation means the item is dropped.
  struct Case {
    const char* item;
    const char* written;
  } cases[] = {
      {R"({"role":"r","content":"c"})", R"({"type":"message","role":"r","content":"c"})"},
      {R"({"type":5,"role":"r","content":"c"})", R"({"type":"message","role":"r","content":"c"})"},
      {R"({"type":"note","role":"r","content":"c"})",
       R"({"type":"message","role":"r","content":"c"})"},
      {R"({"type":"message","role":"r"})", ""},
      {R"({"type":"tool","toolUseId":5,"tool_use_id":"t","name":"n","command":"c",
           "created_at":"a","updated_at":"b"})",
       ""},
      {R"({"type":"tool","tool_use_id":"t","name":"n","command":"c","created_at":"a",
           "updated_at":"b","status":"Running"})",
       R"({"type":"tool","tool_use_id":"t","name":"n","command":"c","explanation":null,)"
       R"("input":null,"status":"pending","created_at":"a","updated_at":"b"})"},
      {R"({"type":"tool","tool_use_id":"t","name":"n","created_at":"a","updated_at":"b"})", ""},
      {R"({"type":"toolLog","tool_use_id":"t","name":"n","result":"r","created_at":"a",
           "input":null,"activity_summary":5})",
       R"({"type":"toolLog","tool_use_id":"t","name":"n","command":null,"result":"r",)"
       R"("created_at":"a"})"},
      {R"({"type":"toolLog","tool_use_id":"t","name":"n","created_at":"a"})", ""},
      {"[1,2]", ""},
      {"\"text\"", ""},
  };
  for (const auto& c : cases) {
    auto item = storage::parse_timeline_item(json::parse_document(c.item).value());
    const std::string got = item ? json::dump_compact(storage::to_json(*item)) : "";
    EXPECT_EQ(got, c.written) << c.item;
  }
}

TEST(ChatSessionFile, MalformedFilesFailWhole) {
  struct Case {
    const char* file;
    const char* error;  // the text the failure starts with
  } cases[] = {
      {R"({"id":"x","messages":[],"updatedAt":"u"})", "missing field `createdAt`"},
      {R"({"model":null})", "missing field `id`"},
      {R"({"id":"x","messages":[],"toolLogs":null,"createdAt":"c","updatedAt":"u"})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"x","messages":null,"createdAt":"c","updatedAt":"u"})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"x","model":5,"messages":[],"createdAt":"c","updatedAt":"u"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","id":"y","messages":[],"createdAt":"c","updatedAt":"u"})",
       "duplicate field `id`"},
      {R"({"id":"x","messages":[],"createdAt":"c","updatedAt":"u","pendingTools":[
          {"toolUseId":"p","name":"n","command":"c","input":null,"status":"done",
           "createdAt":"t","updatedAt":"t"}]})",
       "unknown variant `done`, expected `pending` or `running`"},
      {R"({"id":"x","messages":[],"createdAt":"c","updatedAt":"u","toolLogs":[{"name":"n"}]})",
       "missing field `toolUseId`"},
      {R"({"id":"x","messages":[],"createdAt":"c","updatedAt":"u","toolLogs":[5]})",
       "invalid type: integer `5`, expected struct ToolLogEntry"},
      {R"(["x",null,[],"c","u"])", "invalid type: sequence, expected struct ChatSessionRaw"},
      {R"({"id":"x","messages":[],"createdAt":"c","updatedAt":"u"} x)", "parse error"},
  };
  for (const auto& c : cases) {
    auto s = storage::parse_session(c.file);
    ASSERT_FALSE(s) << c.file;
    EXPECT_TRUE(s.error().starts_with(c.error)) << c.file << "\n" << s.error();
  }
  TempDir root;
  auto missing = storage::session_store_get_inner(root.path(), "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(ChatSessionFile, SessionIdsThatCouldLeaveTheFolderAreRefused) {
  struct Case {
    const char* id;
    bool valid;
  } cases[] = {
      {"", false},        {"../x", false},
      {"a/b", false},     {"a\\b", false},
      {"a..b", false},    {"..", false},
      {"a.b", true},      {"a b", true},
      {"séance ✓", true}, {"2025-01-31T09-15-02_1f2e3d4c", true},
  };
  for (const auto& c : cases) {
    auto path = storage::session_file("/root", c.id);
    EXPECT_EQ(path.has_value(), c.valid) << c.id;
    if (c.valid) {
      EXPECT_EQ(*path,
                std::filesystem::path("/root/chat-sessions") / (std::string(c.id) + ".json"));
    } else {
      EXPECT_EQ(path.error(), "Invalid session id") << c.id;
    }
  }
}

TEST(ChatSessionFile, TruncateSummaryCountsCharacters) {
  const std::string sixty(60, 'x');
  EXPECT_EQ(storage::truncate_summary(sixty, 60), sixty);
  EXPECT_EQ(storage::truncate_summary(sixty + "y", 60), sixty + "…");
  // A character outside the Basic Multilingual Plane counts once.
  const std::string wide = "😀é" + std::string(58, 'x');
  EXPECT_EQ(storage::truncate_summary(wide, 60), wide);
  EXPECT_EQ(storage::truncate_summary(wide + "😀", 60), wide + "…");
  EXPECT_EQ(storage::truncate_summary("", 60), "");
}

}  // namespace
