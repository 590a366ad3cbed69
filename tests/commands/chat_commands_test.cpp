// Session, timeline and pending-state commands through the real router.
#include "common/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {
using namespace corvane;
using corvane::test::ScopedCwd;
using corvane::test::TempDir;
using corvane::test::TestHost;
namespace fs = std::filesystem;

// Matches a whole UTC time stamp, with a fraction of exactly three, six or nine digits or none.
// "2025-01-31T09:15:02.500+00:00" passes; a fraction of one digit, a "Z" ending or another offset
// does not.
const std::regex kTimeStamp(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

// Fixture for the tests below. GoogleTest builds a new object for each test, so none sees
// another's folder or host. Tests put files straight into the temporary folder, run commands
// against it through the host, and then compare both the answer and the bytes on disk.
class ChatCommands : public ::testing::Test {
 protected:
  // The folder the commands use below the storage root. Pending-state files lie here too, beside
  // the session files, so tests that plant files depend on this name.
  fs::path sessions() const { return dir_.path() / "chat-sessions"; }

  // Calls `name` with `args` and "storagePath" (or `root_key`) set to the
  // temporary folder.
  commands::Answer call(const std::string& name, std::string_view args = "{}",
                        const char* root_key = "storagePath") {
    // The root key is added to the parsed value, so `args` has to be the text of a JSON object.
    // `session_store_set_tool_status` is called with "storage_path", which is why the key can be
    // chosen.
    auto v = json::parse_value(args).value();
    v[root_key] = dir_.path().string();
    return host_.call(name, std::move(v));
  }

  void write(const fs::path& path, std::string_view text) const {
    // An output stream does not create missing parent folders, so they are made first; folders
    // that exist already are left alone.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before a command reads it. Earlier content is replaced, and binary mode keeps the bytes as
    // given.
    std::ofstream(path, std::ios::binary) << text;
  }
  // A file that cannot be read gives the text "<missing>", so a comparison fails with a readable
  // difference instead of ending the test on an empty result.
  std::string read(const fs::path& path) const { return files::read(path).value_or("<missing>"); }

  // A session file `<file>.json` in the current layout.
  void write_session(const std::string& file, const std::string& id, const std::string& messages,
                     const std::string& updated = "2025-01-01T00:00:00+00:00",
                     const std::string& model = "null") const {
    // `messages` and `model` go in as raw JSON: a model name needs its own quotes ("\"m\""), while
    // null stays bare. File name and stored id are separate so that a test can make them differ.
    // The fixed createdAt "c" shows whether a change leaves that field alone.
    write(sessions() / (file + ".json"),
          fmt::format(R"({{"id":"{}","model":{},"messages":{},"createdAt":"c","updatedAt":"{}"}})",
                      id, model, messages, updated));
  }

  // Every file below the temporary folder with its content.
  std::map<std::string, std::string> snapshot() const {
    // Keyed by path, so comparing two snapshots shows added, removed and changed files and also
    // new folders. A file rewritten with the same bytes does not show.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      out[e.path().string()] = e.is_regular_file() ? read(e.path()) : "<dir>";
    }
    return out;
  }

  // Members are destroyed in reverse order, so the host goes before the folder object its commands
  // work in.
  TempDir dir_;
  TestHost host_;
};

TEST_F(ChatCommands, CreateAnswersAndStoresTheNewSession) {
  auto a = call("session_store_create");
  ASSERT_TRUE(a) << a.error();
  const auto id = (*a)["id"].get<std::string>();
  const auto created = (*a)["createdAt"].get<std::string>();
  // The id is a time to the second, with dashes where the colons would be, then an underscore and
  // eight lower-case hex digits. It has no colon or slash, as it also serves as the file name.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d_[0-9a-f]{8})")))
      << id;
  EXPECT_TRUE(std::regex_match(created, kTimeStamp)) << created;
  // The id and the time stamps come from one reading of the clock.
  std::string second = created.substr(0, 19);
  // The first 19 characters hold date and time to the second: "2025-01-31T09:15:05" becomes
  // "2025-01-31T09-15-05", which has to equal the start of the id.
  std::replace(second.begin(), second.end(), ':', '-');
  EXPECT_EQ(id.substr(0, 19), second);
  // Comparing the dumped text also fixes the order of the members, and using `created` twice
  // requires createdAt and updatedAt to be equal in a new session.
  EXPECT_EQ(json::dump_compact(*a),
            fmt::format(R"({{"id":"{}","model":null,"messages":[],"createdAt":"{}",)"
                        R"("updatedAt":"{}"}})",
                        id, created, created));
  // The file holds the same members in the same order, indented by two spaces and without a line
  // break at the end.
  EXPECT_EQ(read(sessions() / (id + ".json")),
            fmt::format("{{\n  \"id\": \"{}\",\n  \"model\": null,\n  \"messages\": [],\n"
                        "  \"createdAt\": \"{}\",\n  \"updatedAt\": \"{}\"\n}}",
                        id, created, created));

  // An empty model name is a value of its own and is not turned into null.
  auto empty_model = call("session_store_create", R"({"model":""})");
  ASSERT_TRUE(empty_model) << empty_model.error();
  EXPECT_EQ((*empty_model)["model"], "");
}

TEST_F(ChatCommands, TimelineCommandsRewriteTheWholeFile) {
  // The stored message has no "type". The expected file below shows that reading accepts this and
  // that the next write adds "type":"message".
  write_session("s", "s", R"([{"role":"user","content":"q"}])");
  // The steps build on each other, so their order matters: t1 and t2 are appended, then the log
  // l1, and last t1 is replaced where it stands. Arguments use camel-case names while the file
  // uses snake case, and a tool may come as an object or as an array of its eight fields in order.
  const char* steps[][2] = {
      {"session_store_append_message", R"({"id":"s","role":"system","content":""})"},
      {"session_store_append_tool",
       R"({"id":"s","tool":{"toolUseId":"t1","name":"cli_exec","command":"ls","input":{"b":1,"a":null},
           "status":"Running","createdAt":"t1c","updatedAt":"t1u"}})"},
      {"session_store_append_tool",
       R"({"id":"s","tool":["t2","python_exec","run","because",null,"running","t2c","t2u"]})"},
      {"session_store_append_tool_log",
       R"({"id":"s","entry":{"toolUseId":"l1","name":"n","result":"r","createdAt":"l1c","input":null}})"},
      {"session_store_replace_tool_with_log",
       R"({"id":"s","toolUseId":"t1","entry":{"toolUseId":"other","name":"cli_exec","command":"ls",
           "result":"done","createdAt":"oc","input":{"z":[],"y":"v"},"activitySummary":"listed"}})"},
  };
  for (const auto& [name, args] : steps) {
    auto a = call(name, args);
    ASSERT_TRUE(a) << name << ": " << a.error();
    EXPECT_TRUE(a->is_null()) << name;
  }
  // "x" is no known status, and the file below then holds "pending" for t2, which had been
  // appended as "running". An unknown status is therefore stored as pending and not refused.
  auto a = call("session_store_set_tool_status", R"({"id":"s","tool_use_id":"t2","status":"x"})",
                "storage_path");
  ASSERT_TRUE(a) << a.error();

  const std::string text = read(sessions() / "s.json");
  // The time of the last change cannot be known beforehand, so it is taken from the file, checked
  // for its form and put into the expected text.
  const auto updated = json::parse_value(text).value()["updatedAt"].get<std::string>();
  EXPECT_TRUE(std::regex_match(updated, kTimeStamp)) << updated;
  // The same time stands in t2's updated_at and the session's updatedAt, so one change uses one
  // time for both. The log that replaced t1 keeps its own id "other", and its input keys come out
  // sorted (y before z). A null input is written for a tool but left out of a log, whereas a log's
  // null command is written. Doubled braces are fmt's escape for single ones.
  EXPECT_EQ(text, fmt::format(R"({{
  "id": "s",
  "model": null,
  "messages": [
    {{
      "type": "message",
      "role": "user",
      "content": "q"
    }},
    {{
      "type": "message",
      "role": "system",
      "content": ""
    }},
    {{
      "type": "toolLog",
      "tool_use_id": "other",
      "name": "cli_exec",
      "command": "ls",
      "result": "done",
      "created_at": "oc",
      "input": {{
        "y": "v",
        "z": []
      }},
      "activity_summary": "listed"
    }},
    {{
      "type": "tool",
      "tool_use_id": "t2",
      "name": "python_exec",
      "command": "run",
      "explanation": "because",
      "input": null,
      "status": "pending",
      "created_at": "t2c",
      "updated_at": "{}"
    }},
    {{
      "type": "toolLog",
      "tool_use_id": "l1",
      "name": "n",
      "command": null,
      "result": "r",
      "created_at": "l1c"
    }}
  ],
  "createdAt": "c",
  "updatedAt": "{}"
}})",
                              updated, updated));
}

TEST_F(ChatCommands, StatusAndReplaceTakeTheFirstWaitingEntry) {
  // Two tool entries share the id "t", so the steps below show which of them a command picks. The
  // log has an id that no tool entry has.
  const std::string tool =
      R"({"type":"tool","tool_use_id":"t","name":"n","command":"c","status":"pending",
          "created_at":"a","updated_at":"b"})";
  const std::string log =
      R"({"type":"toolLog","tool_use_id":"only-log","name":"n","result":"r","created_at":"a"})";
  write_session("s", "s", fmt::format("[{},{},{}]", log, tool, tool));
  // Reads the file itself, not the answer of a command. A log has no status, so its type stands
  // in: the starting file gives "toolLog pending pending ".
  auto statuses = [&] {
    std::string out;
    const auto session = json::parse_value(read(sessions() / "s.json")).value();
    for (const auto& item : session["messages"])
      out += item.value("status", item["type"].get<std::string>()) + " ";
    return out;
  };
  const std::string before = read(sessions() / "s.json");
  // A log does not count as a match for a status change. The command still succeeds and writes the
  // session again, with all entries' statuses as they were.
  ASSERT_TRUE(call("session_store_set_tool_status",
                   R"({"id":"s","tool_use_id":"only-log","status":"running"})", "storage_path"));
  EXPECT_EQ(statuses(), "toolLog pending pending ");
  EXPECT_NE(read(sessions() / "s.json"), before);  // updatedAt moved

  // Of the two entries with the id "t", the first one changes and the second stays pending.
  ASSERT_TRUE(call("session_store_set_tool_status",
                   R"({"id":"s","tool_use_id":"t","status":"running"})", "storage_path"));
  EXPECT_EQ(statuses(), "toolLog running pending ");

  // The waiting entry keeps its place; a log stored for the same tool use id before (a
  // run's own, before the server reported it) is replaced where it is; another id appends.
  const char* entry = R"({"toolUseId":"new","name":"n","result":"r","createdAt":"x"})";
  // The outer toolUseId selects the entry to replace, while the id inside `entry` is the one
  // stored. The entry at index 1 is running by now and is still taken, so the second "t" remains
  // pending.
  ASSERT_TRUE(call("session_store_replace_tool_with_log",
                   fmt::format(R"({{"id":"s","toolUseId":"t","entry":{}}})", entry)));
  ASSERT_TRUE(call("session_store_replace_tool_with_log",
                   R"({"id":"s","toolUseId":"only-log","entry":{"toolUseId":"only-log","name":"n",
                       "result":"reported","createdAt":"x"}})"));
  EXPECT_EQ(statuses(), "toolLog toolLog pending ");
  // Index 0 held the result "r" before. The new text there shows that the log was replaced in
  // place, not added a second time.
  EXPECT_EQ(json::parse_value(read(sessions() / "s.json")).value()["messages"][0]["result"],
            "reported");
  // No entry has the id "elsewhere", so the log goes to the end and the timeline grows from three
  // entries to four.
  ASSERT_TRUE(call("session_store_replace_tool_with_log",
                   fmt::format(R"({{"id":"s","toolUseId":"elsewhere","entry":{}}})", entry)));
  EXPECT_EQ(statuses(), "toolLog toolLog pending toolLog ");

  // This command takes snake-case names, unlike its neighbours. The root key is in camel case here
  // as well, yet the error names tool_use_id, so that key is looked for first.
  auto camel = call("session_store_set_tool_status", R"({"id":"s","toolUseId":"t","status":"x"})");
  ASSERT_FALSE(camel);
  EXPECT_EQ(camel.error(),
            "command session_store_set_tool_status missing required key tool_use_id");
}

TEST_F(ChatCommands, RunsThatNoLongerRunAreAnsweredAsWhatBecameOfThem) {
  const auto tool = [](const char* id, const char* status) {
    return fmt::format(
        R"({{"type":"tool","tool_use_id":"{}","name":"n","command":"c","status":"{}",
             "created_at":"a","updated_at":"b"}})",
        id, status);
  };
  // Entries left running by an earlier run of the program, and one stopped.
  write_session("s", "s",
                fmt::format("[{},{},{}]", tool("left", "running"), tool("mine", "pending"),
                            tool("stopped", "stopped")));
  // Marking the entry through this host is what makes it count as running. "left" has the same
  // status in the file but was never marked in this process.
  ASSERT_TRUE(call("session_store_set_tool_status",
                   R"({"id":"s","tool_use_id":"mine","status":"running"})", "storage_path"));
  auto statuses = [&] {
    std::string out;
    // Asks the command instead of reading the file, because the change from running to interrupted
    // is made in the answer.
    const auto session = call("session_store_get", R"({"id":"s"})").value();
    for (const auto& item : session["messages"]) out += item["status"].get<std::string>() + " ";
    return out;
  };
  EXPECT_EQ(statuses(), "interrupted running stopped ");
  // Only the answer says so; the file keeps what was written.
  EXPECT_NE(read(sessions() / "s.json").find(R"("status": "running")"), std::string::npos);

  // An entry that has ended shows its stored status again, while "left" goes on being answered as
  // interrupted.
  ASSERT_TRUE(call("session_store_set_tool_status",
                   R"({"id":"s","tool_use_id":"mine","status":"stopped"})", "storage_path"));
  EXPECT_EQ(statuses(), "interrupted stopped stopped ");
}

// A window whose page loads anew ends the runs its earlier page started, and what that page
// marked running is answered as interrupted; another window's runs go on.
TEST_F(ChatCommands, AWindowLoadedAnewEndsWhatItsEarlierPageRan) {
  const auto tool = [](const char* id) {
    return fmt::format(
        R"({{"type":"tool","tool_use_id":"{}","name":"n","command":"c","status":"pending",
             "created_at":"a","updated_at":"b"}})",
        id);
  };
  write_session("s", "s", fmt::format("[{},{}]", tool("reloaded"), tool("other")));
  // Gives each entry to its own window. Loading "main" anew later must touch the first entry and
  // leave the second one, which belongs to "second", running.
  for (const auto& [id, window] : {std::pair{"reloaded", "main"}, std::pair{"other", "second"}}) {
    ASSERT_TRUE(
        call("session_store_set_tool_status",
             fmt::format(R"({{"id":"s","tool_use_id":"{}","status":"running","window":"{}"}})", id,
                         window),
             "storage_path"));
  }
  // Marked again without a window (as the exchange does), it stays the window's.
  ASSERT_TRUE(call("session_store_set_tool_status",
                   R"({"id":"s","tool_use_id":"reloaded","status":"running"})", "storage_path"));

  // The command prints at once and then sleeps, so there is output to wait for and the run is
  // still going when its window loads anew. With `exec` the sleep takes the place of the shell, so
  // no shell is left waiting for a child.
  auto args =
      json::parse_value(R"({"name":"cli_exec","input":{"command":"echo started; exec sleep 30"},
                                    "trustLevel":"user_approved","runId":"r1","window":"main"})")
          .value();
  args["storagePath"] = dir_.path().string();
  std::optional<commands::Answer> answer;
  // Sent through the router directly, because `call` waits for the answer and this one comes only
  // once the run has ended. The reply stores it in `answer`, which has to outlive the run.
  commands::Call run{.name = "chat_tool_execute", .payload = std::move(args)};
  run.reply = [&](commands::Answer a) { answer = std::move(a); };
  ASSERT_TRUE(host_.router().route(std::move(run)));
  // Waits for the first output, which proves that the process has started. Without this the window
  // could be loaded anew before there was a run to end.
  host_.pump_until([](const auto& e) { return e.name == "tool:cli-output"; });

  // The answer is the number of runs ended: 0 for a window that started none, 1 for "main" with
  // its sleeping command.
  EXPECT_EQ(call("chat_window_loaded", R"({"window":"second-page-never-ran"})").value(), 0);
  EXPECT_EQ(call("chat_window_loaded", R"({"window":"main"})").value(), 1);
  // Ending the run still answers the waiting call, so this wait is over long before the 30 seconds
  // of sleep.
  host_.run_until([&] { return answer.has_value(); });
  ASSERT_TRUE(*answer);
  // The tool's answer is a JSON text inside a string, so it is parsed once more before its stderr
  // can be read.
  EXPECT_EQ(json::parse_value(answer->value().get<std::string>()).value()["stderr"],
            "Stopped by the user.");
  std::string statuses;
  const auto session = call("session_store_get", R"({"id":"s"})").value();
  for (const auto& item : session["messages"]) statuses += item["status"].get<std::string>() + " ";
  EXPECT_EQ(statuses, "interrupted running ");
  // An empty window name is refused with an error, not answered with 0.
  EXPECT_FALSE(call("chat_window_loaded", R"({"window":""})"));
}

TEST_F(ChatCommands, AnAutomaticRunKeepsWhatItPrintedAndIsInterruptedLikeAnyOther) {
  write_session("s", "s", "[]");
  ASSERT_TRUE(call("session_store_append_tool",
                   R"({"id":"s","tool":{"toolUseId":"a","name":"cli_exec","command":"c",
                       "input":{},"status":"pending","createdAt":"x","updatedAt":"x"},
                       "automatic":true})"));
  for (const char* output : {R"(line 1\n)", R"(line 1\nline 2\n)"}) {
    ASSERT_TRUE(call(
        "session_store_set_tool_status",
        fmt::format(R"({{"id":"s","tool_use_id":"a","status":"running","output":"{}"}})", output),
        "storage_path"));
  }
  // Without `output` the printed text stays.
  ASSERT_TRUE(call("session_store_set_tool_status",
                   R"({"id":"s","tool_use_id":"a","status":"running"})", "storage_path"));
  // Fetches the session anew on each use, so it also shows the entry after the file has been
  // overwritten below.
  auto entry = [&] { return call("session_store_get", R"({"id":"s"})").value()["messages"][0]; };
  EXPECT_EQ(entry()["status"], "running");
  EXPECT_EQ(entry()["output"], "line 1\nline 2\n");
  EXPECT_EQ(entry()["automatic"], true);

  // Left running by an earlier run of the program: answered as interrupted, with its output.
  write_session("s", "s",
                R"([{"type":"tool","tool_use_id":"b","name":"cli_exec","command":"c","input":{},
                     "status":"running","created_at":"x","updated_at":"x","output":"half",
                     "automatic":true}])");
  // The stored entry has no explanation, and the answer fills in null. `output` and `automatic`
  // come last; entries that were never given them, such as those in the timeline test, are written
  // without these keys.
  EXPECT_EQ(json::dump_compact(entry()),
            R"({"type":"tool","tool_use_id":"b","name":"cli_exec","command":"c",)"
            R"("explanation":null,"input":{},"status":"interrupted","created_at":"x",)"
            R"("updated_at":"x","output":"half","automatic":true})");
}

TEST_F(ChatCommands, AnAnswerCutOffOrStoppedIsKeptMarked) {
  write_session("s", "s", "[]");
  ASSERT_TRUE(call("session_store_append_message",
                   R"({"id":"s","role":"assistant","content":"half","cutOff":true})"));
  ASSERT_TRUE(call("session_store_append_message",
                   R"({"id":"s","role":"assistant","content":"part","stopped":true})"));
  ASSERT_TRUE(
      call("session_store_append_message", R"({"id":"s","role":"user","content":"go on"})"));
  // The argument `cutOff` is kept as "cut_off". A message sent without a mark gets neither key, so
  // ordinary messages look the same as before.
  const auto messages = call("session_store_get", R"({"id":"s"})").value()["messages"];
  EXPECT_EQ(json::dump_compact(messages),
            R"([{"type":"message","role":"assistant","content":"half","cut_off":true},)"
            R"({"type":"message","role":"assistant","content":"part","stopped":true},)"
            R"({"type":"message","role":"user","content":"go on"}])");
}

// A message that never went out is taken back only while it is the last entry, as it was sent.
TEST_F(ChatCommands, AnUnsentMessageIsTakenBackOnlyAsTheLastEntry) {
  // One case that is taken back and four that are not: the match is no longer last, its content
  // differs by a trailing blank, its role differs, or the session is empty.
  struct Case {
    const char* stored;
    const char* args;
    bool taken;
  } cases[] = {
      {R"([{"type":"message","role":"user","content":"a"},{"type":"message","role":"user","content":"b"}])",
       R"({"id":"s","role":"user","content":"b"})", true},
      {R"([{"type":"message","role":"user","content":"b"},{"type":"message","role":"assistant","content":"x"}])",
       R"({"id":"s","role":"user","content":"b"})", false},
      {R"([{"type":"message","role":"user","content":"b "}])",
       R"({"id":"s","role":"user","content":"b"})", false},
      {R"([{"type":"message","role":"assistant","content":"b"}])",
       R"({"id":"s","role":"user","content":"b"})", false},
      {"[]", R"({"id":"s","role":"user","content":"b"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    write_session("s", "s", c.stored);
    const auto before = call("session_store_get", R"({"id":"s"})").value()["messages"];
    const auto taken = call("session_store_take_back_message", c.args);
    ASSERT_TRUE(taken) << taken.error();
    // Finding nothing to take back is a normal answer of false. An error is kept for a session
    // that does not exist, as checked after the loop.
    EXPECT_EQ(*taken, c.taken);
    const auto after = call("session_store_get", R"({"id":"s"})").value()["messages"];
    // The count falls by one when the message is taken and stays the same otherwise, so a refused
    // request must not drop some other entry.
    EXPECT_EQ(after.size(), before.size() - (c.taken ? 1 : 0));
  }
  EXPECT_EQ(call("session_store_take_back_message", R"({"id":"none","role":"user","content":"b"})")
                .error(),
            "Session not found");
}

TEST_F(ChatCommands, RecordArgumentsAreReadStrictly) {
  write_session("s", "s", "[]");
  const std::string before = read(sessions() / "s.json");
  // `input` may be null but not absent, while `explanation` may be left out, as t1 in the timeline
  // test does. With several fields missing, the error names toolUseId first. Array forms need the
  // exact length: eight values for a tool, where seven are too few, and seven for a log, where
  // eight are too many. The texts are compared in full, so callers may depend on their wording.
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"session_store_append_tool",
       R"({"id":"s","tool":{"toolUseId":"t","name":"n","command":"c","status":"s","createdAt":"a","updatedAt":"b"}})",
       "invalid args `tool` for command `session_store_append_tool`: missing field `input`"},
      {"session_store_append_tool", R"({"id":"s","tool":{"input":null}})",
       "invalid args `tool` for command `session_store_append_tool`: missing field `toolUseId`"},
      {"session_store_append_tool", R"({"id":"s","tool":["t","n","c",null,null,"s","a"]})",
       "invalid args `tool` for command `session_store_append_tool`: invalid length 7, expected "
       "struct ToolEntryInput with 8 elements"},
      {"session_store_append_tool", R"({"id":"s","tool":"x"})",
       "invalid args `tool` for command `session_store_append_tool`: invalid type: string \"x\", "
       "expected struct ToolEntryInput"},
      {"session_store_append_tool_log", R"({"id":"s","entry":["t","n",null,"r","a",null,null,1]})",
       "invalid args `entry` for command `session_store_append_tool_log`: invalid length 8, "
       "expected fewer elements in array"},
      {"session_store_replace_tool_with_log",
       R"({"id":"s","toolUseId":"t","entry":{"toolUseId":5}})",
       "invalid args `entry` for command `session_store_replace_tool_with_log`: invalid type: "
       "integer `5`, expected a string"},
      {"session_store_append_message", R"({"id":"s","role":"user"})",
       "command session_store_append_message missing required key content"},
      {"session_store_get", R"({"id":null})",
       "invalid args `id` for command `session_store_get`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = call(c.command, c.args);
    ASSERT_FALSE(a) << c.args;
    EXPECT_EQ(a.error(), c.error);
  }
  // A refused argument must not lead to a write; even a new updatedAt would show here.
  EXPECT_EQ(read(sessions() / "s.json"), before);
}

TEST_F(ChatCommands, IdsThatCouldLeaveTheFolderAreRefusedBeforeAnyFileAccess) {
  // A session and a pending file with the refused name "a..b" do exist. A command that skipped the
  // check would find them and answer or change something, so the refusal cannot be mistaken for a
  // missing file.
  write_session("a..b", "a..b", "[]");
  write(sessions() / "a..b-pending.json", "1");
  const auto before = snapshot();
  // The other arguments are complete and well formed for each command, which leaves the id as the
  // one reason to refuse.
  const char* commands[][2] = {
      {"session_store_get", R"({})"},
      {"session_store_update", R"({"model":"m"})"},
      {"session_store_delete", R"({})"},
      {"session_store_append_message", R"({"role":"r","content":"c"})"},
      {"session_store_append_tool", R"({"tool":["t","n","c",null,null,"pending","a","b"]})"},
      {"session_store_append_tool_log", R"({"entry":["t","n",null,"r","a",null,null]})"},
      {"session_store_set_tool_status", R"({"tool_use_id":"t","status":"running"})"},
      {"session_store_replace_tool_with_log",
       R"({"toolUseId":"t","entry":["t","n",null,"r","a",null,null]})"},
      {"chat_pending_save", R"({"state":{}})"},
      {"chat_pending_load", R"({})"},
      {"chat_pending_delete", R"({})"},
  };
  for (const auto& [name, args] : commands) {
    const bool pending = std::string_view(name).starts_with("chat_pending");
    // Covers an empty id, a step to the parent folder, both kinds of slash, and two dots inside a
    // name. "a..b" would stay in the folder, but two dots in a row are refused anywhere in an id.
    for (const char* id : {"", "../x", "a/b", "a\\b", "a..b"}) {
      auto v = json::parse_value(args).value();
      // Key names differ by command: the pending-state ones call the id "sessionId", and the
      // status command takes its root as "storage_path". With a wrong name the call would fail on
      // a missing key before the id was judged.
      v[pending ? "sessionId" : "id"] = id;
      v[std::string_view(name) == "session_store_set_tool_status" ? "storage_path"
                                                                  : "storagePath"] =
          dir_.path().string();
      auto a = host_.call(name, v);
      ASSERT_FALSE(a) << name << " " << id;
      EXPECT_EQ(a.error(), "Invalid session id") << name << " " << id;
    }
  }
  // Nothing was created, changed or removed by any of the refused calls, the delete commands
  // included.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ChatCommands, ChangesOfAMissingOrBrokenSessionAreSessionNotFound) {
  // This is valid JSON but lacks createdAt and updatedAt, so it cannot be read as a session and is
  // treated like a missing one.
  write(sessions() / "broken.json", R"({"id":"broken","messages":[]})");
  const auto before = snapshot();
  const char* commands[][2] = {
      {"session_store_append_message", R"({"role":"r","content":"c"})"},
      {"session_store_append_tool", R"({"tool":["t","n","c",null,null,"pending","a","b"]})"},
      {"session_store_append_tool_log", R"({"entry":["t","n",null,"r","a",null,null]})"},
      {"session_store_set_tool_status", R"({"tool_use_id":"t","status":"running"})"},
      {"session_store_replace_tool_with_log",
       R"({"toolUseId":"t","entry":["t","n",null,"r","a",null,null]})"},
  };
  for (const auto& [name, args] : commands) {
    for (const char* id : {"none", "broken"}) {
      auto v = json::parse_value(args).value();
      v["id"] = id;
      v[std::string_view(name) == "session_store_set_tool_status" ? "storage_path"
                                                                  : "storagePath"] =
          dir_.path().string();
      auto a = host_.call(name, v);
      ASSERT_FALSE(a) << name << " " << id;
      EXPECT_EQ(a.error(), "Session not found") << name << " " << id;
    }
  }
  // These two answer null where the commands above give an error, so a caller has to check for
  // null before using the session.
  for (const char* name : {"session_store_get", "session_store_update"}) {
    for (const char* id : {"none", "broken"}) {
      auto a = call(name, fmt::format(R"({{"id":"{}","model":"m"}})", id));
      ASSERT_TRUE(a) << a.error();
      EXPECT_TRUE(a->is_null()) << name << " " << id;
    }
  }
  // The broken file is kept byte for byte; a failed change neither repairs nor removes it.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ChatCommands, ListShowsSessionFilesNewestFirst) {
  // No session folder exists yet. Listing answers an empty array and creates the folder, so it is
  // not a pure read.
  auto empty = call("session_store_list");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(json::dump_compact(*empty), "[]");
  EXPECT_TRUE(fs::is_directory(sessions()));

  // One character more than a title keeps, so this is the shortest text that gets cut.
  const std::string sixty_one(61, 'w');
  write_session("a", "a", R"([{"type":"message","role":"user","content":""},
                             {"type":"message","role":"user","content":"later"}])",
                "2025-01-31T09:15:05+00:00");
  // Both ".json" endings are dropped from the name, which leads to session "a". That session is
  // therefore listed twice, and the text in this file is never parsed.
  write(sessions() / "a.json.json", "not read: names the session a");
  // Titles come from the first message whose role is exactly "user". "User" does not match and an
  // assistant's message does not count, so this session's title is null. It also stores the id "b"
  // under the file name "c".
  write_session("c", "b", R"([{"role":"User","content":"x"},{"role":"assistant","content":"y"}])",
                "2025-01-31T09:15:04+00:00");
  write_session("d", "d", fmt::format(R"([{{"role":"user","content":"{}"}}])", sixty_one),
                "2025-01-31T09:15:02.500+00:00");
  write_session("e", "e", "[]", "2025-01-31T09:15:02+00:00");
  write(dir_.path() / "elsewhere" / "target.json",
        R"({"id":"z","messages":[{"role":"user","content":"linked"}],"createdAt":"c",
            "updatedAt":"2025-01-31T09:15:03+00:00"})");
  // The link points outside the session folder and is followed. The listed id is the stored "z",
  // which here equals the name of the link.
  fs::create_symlink(dir_.path() / "elsewhere" / "target.json", sessions() / "z.json");
  // Never listed, although most hold valid sessions.
  for (const char* name : {"a..b", "x-pending", "notes-pending-old"})
    write_session(name, name, "[]", "2099-01-01T00:00:00+00:00");
  // The ending is compared with regard to case, so "x.JSON" is no session file although its
  // content is complete.
  write(sessions() / "x.JSON", R"({"id":"x","messages":[],"createdAt":"c","updatedAt":"u"})");
  fs::create_directories(sessions() / "y.json");
  fs::create_symlink(sessions() / "gone.json", sessions() / "w.json");
  // Content that cannot be parsed is passed over and does not make the whole list fail.
  write(sessions() / "broken.json", "{");

  auto list = call("session_store_list");
  ASSERT_TRUE(list) << list.error();
  // The order follows updatedAt, newest first, so "d" at 02.500 comes before "e" at 02. The title
  // of "a" is empty because its first user message is empty; the later one is not used instead.
  // For "d" 60 characters remain, followed by an ellipsis. The entries dated 2099 would stand at
  // the top if they were listed.
  EXPECT_EQ(json::dump_compact(*list),
            R"([{"id":"a","updatedAt":"2025-01-31T09:15:05+00:00","title":""},)"
            R"({"id":"a","updatedAt":"2025-01-31T09:15:05+00:00","title":""},)"
            R"({"id":"b","updatedAt":"2025-01-31T09:15:04+00:00","title":null},)"
            R"({"id":"z","updatedAt":"2025-01-31T09:15:03+00:00","title":"linked"},)"
            R"({"id":"d","updatedAt":"2025-01-31T09:15:02.500+00:00","title":")" +
                sixty_one.substr(0, 60) +
                R"(…"},{"id":"e","updatedAt":"2025-01-31T09:15:02+00:00","title":null}])");

  // A session is found by its file name, not by the id stored inside.
  auto by_stored_id = call("session_store_get", R"({"id":"b"})");
  ASSERT_TRUE(by_stored_id);
  EXPECT_TRUE(by_stored_id->is_null());
  auto by_name = call("session_store_get", R"({"id":"c"})");
  ASSERT_TRUE(by_name);
  EXPECT_EQ((*by_name)["id"], "b");

  // A change through the link keeps the link and updates its target.
  ASSERT_TRUE(
      call("session_store_append_message", R"({"id":"z","role":"assistant","content":"a"})"));
  EXPECT_TRUE(fs::is_symlink(sessions() / "z.json"));
  EXPECT_NE(read(dir_.path() / "elsewhere" / "target.json").find("\"assistant\""),
            std::string::npos);
}

TEST_F(ChatCommands, UpdateAndDelete) {
  write_session("s", "s", R"([{"role":"user","content":"q"}])", "2025-01-01T00:00:00+00:00",
                "\"m\"");
  // Leaving out `model` clears it to null and does not mean "unchanged". A caller that wants to
  // keep the model has to send it again.
  auto cleared = call("session_store_update", R"({"id":"s"})");
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_TRUE((*cleared)["model"].is_null());
  EXPECT_EQ((*cleared)["createdAt"], "c");
  EXPECT_NE((*cleared)["updatedAt"], "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(json::dump_compact((*cleared)["messages"]),
            R"([{"type":"message","role":"user","content":"q"}])");
  // The answer is the session as stored, so its indented dump equals the file, including the added
  // "type" of the old message.
  EXPECT_EQ(read(sessions() / "s.json"), json::dump_pretty(*cleared));

  auto set = call("session_store_update", R"({"id":"s","model":"n"})");
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)["model"], "n");

  write(sessions() / "s-pending.json", "{}");
  // The second round deletes a session that is already gone and gets the same null answer, so a
  // delete can be repeated without harm.
  for (int i = 0; i < 2; ++i) {
    auto a = call("session_store_delete", R"({"id":"s"})");
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->is_null());
  }
  EXPECT_FALSE(fs::exists(sessions() / "s.json"));
  // Deleting a session leaves its pending state behind; that has a command of its own.
  EXPECT_TRUE(fs::exists(sessions() / "s-pending.json"));
}

// Changes started at once on one session all reach the file.
TEST_F(ChatCommands, ConcurrentChangesOfOneSessionAreAllKept) {
  constexpr int kEach = 25;
  std::string tools = "[";
  for (int i = 0; i < kEach; ++i) {
    // The first placeholder is the comma between entries, empty for the first one.
    tools += fmt::format(R"({}{{"type":"tool","tool_use_id":"old{}","name":"n","command":"c",)"
                         R"("status":"pending","created_at":"a","updated_at":"b"}})",
                         i == 0 ? "" : ",", i);
  }
  write_session("s", "s", tools + "]");

  int answered = 0;
  int failed = 0;
  // Sends a call without waiting, so that many are under way at once. The replies refer to the
  // local counters, and the test therefore may not end before all of them have come in.
  auto route = [&](std::string name, std::string args, const char* root_key) {
    auto v = json::parse_value(args).value();
    v[root_key] = dir_.path().string();
    commands::Call c;
    c.name = std::move(name);
    c.payload = std::move(v);
    c.reply = [&](commands::Answer a) {
      ++answered;
      failed += a ? 0 : 1;
    };
    ASSERT_TRUE(host_.router().route(std::move(c)));
  };
  // Appends and status changes alternate on the same file. Each is a read, a change and a write,
  // so if two of them overlapped, one would overwrite the other's result.
  for (int i = 0; i < kEach; ++i) {
    route("session_store_append_tool",
          fmt::format(R"({{"id":"s","tool":["new{}","n","c",null,null,"pending","a","b"]}})", i),
          "storagePath");
    route("session_store_set_tool_status",
          fmt::format(R"({{"id":"s","tool_use_id":"old{}","status":"running"}})", i),
          "storage_path");
  }
  // Answers are delivered on this thread while it waits for another call.
  while (answered < 2 * kEach) ASSERT_TRUE(host_.call("storage_path_get"));
  EXPECT_EQ(failed, 0);

  const auto items = json::parse_value(read(sessions() / "s.json")).value()["messages"];
  // 25 old entries and 25 new ones make 50. The check ends the test on failure because the loop
  // below reads up to index 49.
  ASSERT_EQ(items.size(), 2u * kEach);
  std::set<std::string> added;
  // Old entries keep places 0 to 24 and are all running. The new ones fill 25 to 49 in whatever
  // order they were handled, so their ids are gathered in a set.
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(items[i]["status"], "running") << i;
    added.insert(items[kEach + i]["tool_use_id"].get<std::string>());
  }
  // A set drops duplicates, so 25 ids mean that no append was lost or made twice.
  EXPECT_EQ(added.size(), static_cast<size_t>(kEach));
}

TEST_F(ChatCommands, PendingStateIsStoredBesideTheSessions) {
  const std::string root = dir_.path().string();
  auto save = [&](const std::string& storage_path, const std::string& id, const char* state) {
    json::Value v{{"storagePath", storage_path}, {"sessionId", id}};
    v["state"] = json::parse_value(state).value();
    return host_.call("chat_pending_save", v);
  };
  auto pending = [&](const char* command, const std::string& storage_path, const std::string& id) {
    return host_.call(command, json::Value{{"storagePath", storage_path}, {"sessionId", id}});
  };

  // Blanks and tabs around the root are trimmed, while a blank or a single dot inside an id is
  // allowed.
  ASSERT_TRUE(save("  " + root + "\t", "s 1.x", R"({"b":null,"a":[1,{}]})"));
  // The keys come out sorted, "a" before "b", although "b" was sent first, and a null member is
  // kept.
  EXPECT_EQ(read(sessions() / "s 1.x-pending.json"),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": null\n}");
  auto loaded = pending("chat_pending_load", root, "s 1.x");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(json::dump_compact(*loaded), R"({"a":[1,{}],"b":null})");

  ASSERT_TRUE(save(root, "n", "null"));
  EXPECT_EQ(read(sessions() / "n-pending.json"), "null");
  // Loads the stored null, deletes the file, deletes it again and loads what is no longer there.
  // All four answer null, so a load cannot tell a stored null from no state at all.
  for (const char* command :
       {"chat_pending_load", "chat_pending_delete", "chat_pending_delete", "chat_pending_load"}) {
    auto a = pending(command, root, "n");
    ASSERT_TRUE(a) << command << ": " << a.error();
    EXPECT_TRUE(a->is_null()) << command;
  }

  // An empty file is not the same as a missing one: it fails to parse and gives an error, not
  // null.
  write(sessions() / "empty-pending.json", "");
  auto empty = pending("chat_pending_load", root, "empty");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("parse error at line 1, column 1")) << empty.error();

  // A folder in the file's place brings out the system's own error. The prefix tells whether the
  // load or the delete failed.
  fs::create_directories(sessions() / "dir-pending.json");
  auto folder = pending("chat_pending_load", root, "dir");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "read pending: Is a directory (os error 21)");
  auto remove_folder = pending("chat_pending_delete", root, "dir");
  ASSERT_FALSE(remove_folder);
  EXPECT_EQ(remove_folder.error(), "remove pending: Is a directory (os error 21)");

  // The fixture's `call` would add the root by itself, so this goes to the host directly. The key
  // is required here; no default root steps in.
  auto no_root = host_.call_json("chat_pending_load", R"({"sessionId":"s"})");
  ASSERT_FALSE(no_root);
  EXPECT_EQ(no_root.error(), "command chat_pending_load missing required key storagePath");

  // A blank storage path is the working folder itself, not a default root.
  TempDir cwd;
  // Declared after `cwd`, so it is destroyed first and its scope ends before that of the folder it
  // entered.
  ScopedCwd in(cwd.path());
  ASSERT_TRUE(save(" ", "w", "[]"));
  EXPECT_EQ(read(cwd.path() / "chat-sessions" / "w-pending.json"), "[]");
}

// One exchange at a time per session, whichever page sends it; every claim,
// release and change is told to the windows.
TEST_F(ChatCommands, OneExchangeHoldsASessionAtATime) {
  write_session("s", "s", "[]");
  const auto claim = [&](const char* holder, const char* window) {
    return call("chat_exchange_claim",
                fmt::format(R"({{"id":"s","holder":"{}","window":"{}"}})", holder, window));
  };
  const auto release = [&](const char* holder) {
    return call("chat_exchange_release", fmt::format(R"({{"id":"s","holder":"{}"}})", holder));
  };
  // Each step depends on the holder left by the one before. The holder may claim again, and
  // another one gets false until the release. A release by someone else answers null like a real
  // one but changes nothing. Loading window w2 anew answers 0, as no run was ended, yet it frees
  // b's claim, which the last step proves.
  struct Step {
    const char* what;
    std::function<commands::Answer()> act;
    json::Ordered answer;
  } steps[] = {
      {"a claims", [&] { return claim("a", "main"); }, true},
      {"b waits", [&] { return claim("b", "w2"); }, false},
      {"a goes on", [&] { return claim("a", "main"); }, true},
      {"b cannot release a's", [&] { return release("b"); }, nullptr},
      {"b still waits", [&] { return claim("b", "w2"); }, false},
      {"a releases", [&] { return release("a"); }, nullptr},
      {"b claims", [&] { return claim("b", "w2"); }, true},
      {"b's page loads anew", [&] { return call("chat_window_loaded", R"({"window":"w2"})"); }, 0},
      {"a claims again", [&] { return claim("a", "main"); }, true},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto answer = step.act();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, step.answer);
  }
  // A change of the session is told as well, but with the id alone and no busy state.
  ASSERT_TRUE(call("session_store_append_message", R"({"id":"s","role":"user","content":"q"})"));
  std::vector<std::string> told;
  for (const auto& e : host_.events()) {
    if (e.name == "chat-session-changed") told.push_back(json::dump_compact(e.payload));
  }
  // Both claims by a are told, then its release, b's claim, a's new claim and the appended
  // message. The refused claims, the release without effect and the loading of w2 add nothing,
  // which leaves six events for ten calls.
  EXPECT_EQ(told,
            (std::vector<std::string>{
                R"({"busy":true,"holder":"a","id":"s"})", R"({"busy":true,"holder":"a","id":"s"})",
                R"({"busy":false,"holder":"a","id":"s"})", R"({"busy":true,"holder":"b","id":"s"})",
                R"({"busy":true,"holder":"a","id":"s"})", R"({"id":"s"})"}));
}

}  // namespace
