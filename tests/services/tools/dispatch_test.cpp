// The tool dispatcher, called the way the interface calls it: through the
// `chat_tool_execute` command.
#include "services/tools/dispatch.hpp"

#include "services/models/catalog_server.hpp"

#include "services/tools/models_checker.hpp"
#include "services/tools/skill_read.hpp"
#include "services/tools/tools_fixture.hpp"
#include "support/test_host.hpp"
#include "support/unconfigured.hpp"

#include <gtest/gtest.h>

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

using commands::Answer;
using test::catalog_entry;

// A successful answer is a JSON string, even when the tool's output is itself JSON text, so
// EXPECT_EQ compares it character by character.
Answer text(std::string s) {
  return json::Ordered(std::move(s));
}
Answer error(std::string s) {
  return std::unexpected(std::move(s));
}

// Each test gets a fresh fixture, but the default chat server base and the registered workflow
// tools outlive it. The fixture therefore remembers both and puts them back in TearDown, so a test
// may change them freely.
class DispatchTest : public test::ToolsSandbox {
 protected:
  void TearDown() override {
    skill_read::set_default_chat_server_base(default_chat_server_);
    // Empty unless the test called use_workflow_tools; in that case the tools registered before
    // the test return, and the test's own bodies are dropped.
    if (saved_tools_) testing::replace_workflow_tools(std::move(*saved_tools_));
    ToolsSandbox::TearDown();
  }
  // Puts `tools` in place of the registered workflow tools for this test.
  void use_workflow_tools(WorkflowTools tools) {
    auto before = testing::replace_workflow_tools(std::move(tools));
    // Replacing returns the previous set. Only the first one is kept: on a second call `before`
    // would be the test's own tools, and TearDown would restore those instead of the registered
    // ones.
    if (!saved_tools_) saved_tools_ = std::move(before);
  }
  Answer call(json::Value args) {
    // The padding makes each call that relies on this default check that the path is trimmed too;
    // the workflow test below sees the plain path arrive. A test that passes its own storagePath,
    // even one of the wrong type, keeps it.
    if (!args.contains("storagePath")) args["storagePath"] = "  " + storage().string() + " ";
    return host_.call("chat_tool_execute", std::move(args));
  }
  std::vector<test::TestHost::Event> events() const { return host_.events(); }

  test::TestHost host_;
  std::optional<WorkflowTools> saved_tools_;
  // Initialised when the fixture is constructed, before the test body can change the default.
  const std::string default_chat_server_ = skill_read::default_chat_server_base();
};

TEST_F(DispatchTest, NamesAndTrustLevelsAreComparedExactly) {
  // With no bodies registered, even the real workflow tool names must be answered as unknown,
  // which the loop below relies on.
  use_workflow_tools({});
  for (const char* name : {" cli_exec", "CLI_EXEC", "cli_exec ", "build_workflows", "fix_workflow",
                           "workflow_execution"}) {
    // The name comes back in the message exactly as sent, spaces included, so it is not trimmed
    // before the lookup.
    EXPECT_EQ(call({{"name", name}, {"input", nullptr}}),
              error(fmt::format("Unknown tool: {}", name)));
  }
  const json::Value rm = {{"command", "rm nothing-here"}};
  const Answer refused = error("Command 'rm' requires explicit approval (destructive).");
  // Anything but the exact word counts as not approved: a trailing space or a capital letter is
  // enough to get the refusal, the same one as with no trustLevel at all.
  for (const char* trust : {"user_approved ", "User_Approved", "auto"}) {
    EXPECT_EQ(call({{"name", "cli_exec"}, {"input", rm}, {"trustLevel", trust}}), refused) << trust;
  }
  EXPECT_EQ(call({{"name", "cli_exec"}, {"input", rm}}), refused);
  // "-f" makes rm succeed when the file does not exist, so the command really runs and exits with
  // 0 without deleting anything.
  auto approved = call({{"name", "cli_exec"},
                        {"input", {{"command", "rm -f nothing-here"}}},
                        {"trustLevel", "user_approved"}});
  EXPECT_EQ(approved, text(R"({"exit_code":0,"stdout":""})"));
  // This rm is unapproved too, yet the answer is about storagePath: the arguments are decoded
  // before the tool is chosen and its command judged.
  EXPECT_EQ(call({{"name", "cli_exec"}, {"input", rm}, {"storagePath", 5}}),
            error("invalid args `storagePath` for command `chat_tool_execute`: invalid type: "
                  "integer `5`, expected a string"));
}

TEST_F(DispatchTest, RunIdTurnsLiveOutputOn) {
  const json::Value echo = {{"command", "echo hi"}};
  const Answer result = text(R"({"exit_code":0,"stdout":"hi"})");
  // A blank runId counts as none: the command gives its normal result, but no event may be sent.
  EXPECT_EQ(call({{"name", "cli_exec"}, {"input", echo}, {"runId", "  "}}), result);
  EXPECT_TRUE(events().empty());
  // The result is the same as for the echo, so live output comes in addition to the answer and
  // does not replace it. The padded " r1 " must reach the events as "r1".
  EXPECT_EQ(
      call({{"name", "python_exec"}, {"input", {{"code", "print('hi')"}}}, {"runId", " r1 "}}),
      result);
  // The chunks are joined before comparing, so the test does not depend on how the output was
  // split into events.
  std::string out;
  for (const auto& e : events()) {
    EXPECT_EQ(e.name, "tool:cli-output");
    EXPECT_EQ(e.payload.at("runId"), "r1");
    EXPECT_EQ(e.payload.at("stream"), "stdout");
    out += e.payload.at("chunk").get<std::string>();
  }
  // The stream carries the raw output with its newline, while the "stdout" field of the answer has
  // it stripped: "hi\n" against "hi".
  EXPECT_EQ(out, "hi\n");
}

TEST_F(DispatchTest, WorkflowToolsCheckTheirInputBeforeTheRegisteredBody) {
  // Each body that runs adds one line with the arguments it received. The bodies hold a reference
  // to this local and stay registered until TearDown, which swaps them out without calling them.
  std::vector<std::string> seen;
  use_workflow_tools({
      .build_workflows = [&](const json::Value& input, const std::string& root,
                             const std::optional<std::string>& session) -> ToolResult {
        seen.push_back(fmt::format("build {} {} {}", input.dump(), root, session.value_or("-")));
        return "built";
      },
      .read_steps = [](const json::Ordered& steps) -> std::expected<json::Value, std::string> {
        // Its error becomes the answer of fix_workflow. It records nothing in `seen`, because it
        // belongs to the input check and not to the body.
        if (!steps.is_array()) return std::unexpected("steps must be a list");
        return json::to_value(steps);
      },
      .fix_workflow = [&](const FixWorkflowInput& in, const std::string& root,
                          const std::optional<std::string>& session) -> ToolResult {
        seen.push_back(fmt::format("fix {} {} {} {} {}", in.workflow_id, in.label.value_or("-"),
                                   in.steps.dump(), root, session.value_or("-")));
        return "fixed";
      },
      .workflow_execution = [&](const std::string& root, const std::string& session,
                                const std::string& id, const std::optional<json::Value>& inputs,
                                const std::optional<LiveOutput>& live, bool approved,
                                const std::optional<std::string>& digest) -> ToolResult {
        // "-" stands for an absent optional, so the expected lines below can tell a missing value
        // from one that was passed on.
        seen.push_back(fmt::format("run {} {} {} {} {} {} {}", root, session, id,
                                   inputs ? inputs->dump() : "-", live ? live->run_id : "-",
                                   approved, digest.value_or("-")));
        return "ran";
      },
  });
  const std::string root = storage().string();
  // The rows show the order of the checks. For fix_workflow a missing field comes first, then the
  // steps, then a blank id: with id " " and steps 3 the answer is about the steps, with steps [1]
  // about the id. For workflow_execution the id is checked before the session. An input given as
  // an array is read by position, here id, label and steps.
  struct Case {
    json::Value args;
    Answer want;
  } cases[] = {
      {{{"name", "build_workflows"}, {"input", {{"workflows", 1}}}, {"sessionId", " s1 "}},
       text("built")},
      {{{"name", "fix_workflow"}, {"input", {{"label", "L"}, {"steps", json::Value::array()}}}},
       error("missing field `workflow_id`")},
      {{{"name", "fix_workflow"}, {"input", {{"workflow_id", " "}, {"steps", 3}}}},
       error("steps must be a list")},
      {{{"name", "fix_workflow"}, {"input", {{"workflow_id", " "}, {"steps", {1}}}}},
       error("workflow_id is required")},
      {{{"name", "fix_workflow"}, {"input", {" w ", nullptr, {1}}}}, text("fixed")},
      {{{"name", "workflow_execution"}, {"input", {{"inputs", {}}}}},
       error("missing field `workflow_id`")},
      {{{"name", "workflow_execution"}, {"input", {{"workflow_id", ""}}}, {"sessionId", "  "}},
       error("workflow_id is required")},
      {{{"name", "workflow_execution"}, {"input", {{"workflow_id", "w"}}}, {"sessionId", "  "}},
       error("session_id is required (injected by the app)")},
      {{{"name", "workflow_execution"},
        {"input", {{"workflow_id", " w "}, {"inputs", {{"a", 1}}}}},
        {"sessionId", " s1 "},
        {"runId", " r "}},
       text("ran")},
      {{{"name", "workflow_execution"},
        {"input", {{"workflow_id", "w"}, {"digest", "d1"}}},
        {"sessionId", "s1"},
        {"trustLevel", "user_approved"}},
       text("ran")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.args), c.want) << c.args.dump();
  // Ten calls but four entries: the six rejected ones did not reach a body. The sequence also
  // shows what is trimmed. workflow_execution receives "w" for " w ", whereas fix_workflow gets
  // its id with the spaces, hence the double space after "fix".
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "build {\"workflows\":1} " + root + " s1",
                      "fix  w  - [1] " + root + " -",
                      "run " + root + " s1 w {\"a\":1} r false -",
                      "run " + root + " s1 w - - true d1",
                  }));
}

// A chat server on loopback answering /chat/read-skill as the test sets.
class ChatServer {
 public:
  // The handler is registered before the socket is bound. Binding to any free port avoids clashes
  // between test runs, and since the constructor waits until the server is running, a test can
  // send its first request at once.
  ChatServer() {
    server_.Post("/chat/read-skill", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test changes the reply or reads the bodies,
      // so both sides take the mutex.
      std::lock_guard lock(mutex_);
      bodies_.push_back(req.body);
      res.status = status_;
      res.set_content(body_, content_type_);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  // Stopping ends listen_after_bind, which lets the join return. The join has to come before the
  // members go away, as the thread uses server_ and destroying a joinable std::thread terminates
  // the program.
  ~ChatServer() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stays in force for all later requests until the next call, so a test sets it before the call
  // it is meant for.
  void reply(int status, std::string body, std::string content_type = "application/json") {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    content_type_ = std::move(content_type);
  }
  // Returns a copy made under the lock, so the caller can read it while further requests arrive.
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_, content_type_;
  std::vector<std::string> bodies_;
};

TEST_F(DispatchTest, SkillReadAsksTheChatServer) {
  ChatServer server;
  skill_read::set_default_chat_server_base(server.base_url());
  // For a failed status the "error" field is the message, but when it is empty the raw body is
  // used, and when the body is empty too, a fixed text. In the last row the byte E9 is read as
  // Latin-1, as the content type says, and comes out as the UTF-8 pair C3 A9. Successful content
  // keeps its spaces and newline.
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    Answer want;
  } cases[] = {
      {200, R"({"content":"  guide\n"})", "application/json", text("  guide\n")},
      {200, R"({"content":5})", "application/json", error("invalid read-skill response")},
      {404, R"({"error":"no such skill"})", "application/json", error("no such skill")},
      {500, R"({"error":""})", "application/json", error(R"({"error":""})")},
      {500, "", "text/plain", error("read-skill request failed")},
      {502, "caf\xE9", "text/plain; charset=latin1", error("caf\xC3\xA9")},
  };
  for (const auto& c : cases) {
    server.reply(c.status, c.body, c.content_type);
    // The three slashes after the base must be dropped before the path is appended; otherwise the
    // request would miss the registered route.
    EXPECT_EQ(call({{"name", "skill_read"},
                    {"input", {{"skill_path", " a/b.md "}}},
                    {"llmServerUrl", server.base_url() + "///"}}),
              c.want)
        << c.body;
  }
  server.reply(200, R"({"content":"from the default server"})");
  // A blank llmServerUrl counts as none, and the default set at the top of this test takes its
  // place.
  EXPECT_EQ(call({{"name", "skill_read"}, {"input", {{"skill_path", "x"}}}, {"llmServerUrl", " "}}),
            text("from the default server"));
  server.reply(200, "not json");
  auto not_json = call({{"name", "skill_read"}, {"input", {{"skill_path", "x"}}}});
  ASSERT_FALSE(not_json);
  // Only the start is compared, since the rest depends on how the parser words its complaint.
  EXPECT_TRUE(not_json.error().starts_with("error decoding response body")) << not_json.error();
  // The first body belongs to the first row above, which sent " a/b.md ": the path is trimmed
  // before it goes out.
  EXPECT_EQ(server.bodies().front(), R"({"skill_path":"a/b.md"})");
  EXPECT_EQ(call({{"name", "skill_read"}, {"input", {{"skill_path", "  "}}}}),
            error("skill_path is required"));
  // An array is read by position, so an empty one lacks its first element and the message speaks
  // of a length, not of a missing field.
  EXPECT_EQ(call({{"name", "skill_read"}, {"input", json::Value::array()}}),
            error("invalid length 0, expected struct SkillReadInput with 1 element"));

  // The test server is still running, so the default has to point elsewhere to make the connection
  // itself fail. That failure has its own message, distinct from those for a bad status or body.
  skill_read::set_default_chat_server_base(test::unused_base_url());
  auto unreachable = call({{"name", "skill_read"}, {"input", {{"skill_path", "x"}}}});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("skill_read request failed: "))
      << unreachable.error();
}

TEST_F(DispatchTest, ModelsCheckerListsWhatIsMissing) {
  // The first entry has a blank label and a padded URL, so its title must be derived; the second
  // has a whole number as its size, which the answer has to show as 2.0.
  const json::Value quants = json::Value::array({{{"quantId", "q1"},
                                                  {"label", " "},
                                                  {"fileName", "f.bin"},
                                                  {"fileSizeGb", 1.5},
                                                  {"downloadUrl", " brew://ffmpeg "},
                                                  {"format", "bin"}},
                                                 {{"quantId", "q2"},
                                                  {"label", "Big"},
                                                  {"fileName", "g.bin"},
                                                  {"fileSizeGb", 2},
                                                  {"downloadUrl", "https://x/g.bin"},
                                                  {"format", "bin"}}});
  // Four entries for four situations: "brewed" has neither a binary nor a record, "global" has a
  // binary in a fixed directory, "recorded" has a record with an existing file, and "gone" has a
  // record with a blank path.
  catalog_.set(json::Value::array(
      {catalog_entry("brewed", {{"binaryName", "brewed-bin"}, {"installHint", "brew it"}}, quants),
       catalog_entry("global", {{"binaryName", "global-bin"}}),
       catalog_entry("recorded", nullptr, json::Value::array(), "model"),
       catalog_entry("gone", nullptr, json::Value::array(), "model")}));
  test::write_tool(fixed(0) / "global-bin");
  write_record("models", "recorded.json", "recorded", test::write_tool(tmp() / "w.bin").string());
  // A record alone does not make a model installed: the path in it is blank, so "gone" must still
  // be listed as missing.
  write_record("models", "gone.json", "gone", " ");

  // The ids are trimmed, " brewed" and "brewed " give one entry, and the empty id gives none.
  // "nope" is not in the catalog but is still reported.
  const json::Value input = {
      {"model_ids", {" brewed", "global", "recorded", "gone", "nope", "brewed ", ""}}};
  auto answer = call({{"name", "models_checker"}, {"input", input}});
  ASSERT_TRUE(answer) << answer.error();
  // Installed entries are left out and the rest follow the order of the request. The install
  // action uses the first quant and builds its title from the trimmed URL, while download_url
  // keeps its spaces. An id unknown to the catalog has just two fields, since nothing else is
  // known about it.
  const json::Value want = json::Value::array({
      {{"category", "audio"},
       {"domain", "audio"},
       {"install_action",
        {{"download_url", " brew://ffmpeg "},
         {"file_name", "f.bin"},
         {"quant_id", "q1"},
         {"title", "brew install ffmpeg"}}},
       {"install_hint", "brew it"},
       {"installed", false},
       {"kind", "tool"},
       {"model_id", "brewed"},
       {"quants",
        {{{"download_url", " brew://ffmpeg "},
          {"file_name", "f.bin"},
          {"file_size_gb", 1.5},
          {"label", " "},
          {"quant_id", "q1"}},
         {{"download_url", "https://x/g.bin"},
          {"file_name", "g.bin"},
          {"file_size_gb", 2.0},
          {"label", "Big"},
          {"quant_id", "q2"}}}}},
      {{"category", "audio"},
       {"domain", "audio"},
       {"installed", false},
       {"kind", "model"},
       {"model_id", "gone"}},
      {{"installed", false}, {"model_id", "nope"}},
  });
  // The answer is one string of pretty-printed JSON, so key order and indentation are compared as
  // well.
  EXPECT_EQ(*answer, json::Ordered(json::dump_pretty(want)));

  // Requests are counted from here, as the call above has already used the catalog.
  const int before = catalog_.requests();
  EXPECT_EQ(call({{"name", "models_checker"}, {"input", {{"model_ids", json::Value::array()}}}}),
            text("[]"));
  EXPECT_EQ(catalog_.requests(), before);
  // Blank ids lead to the same empty list as no ids at all, but they are dropped later: this call
  // does reach the catalog.
  EXPECT_EQ(call({{"name", "models_checker"}, {"input", {{"model_ids", {" ", ""}}}}}), text("[]"));
  EXPECT_EQ(catalog_.requests(), before + 2);  // the catalog, then again for the tool statuses
  catalog_.set(json::Value::array(), 503);
  auto failed = call({{"name", "models_checker"}, {"input", {{"model_ids", {"x"}}}}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Catalog HTTP 503 ")) << failed.error();
  // Comes last because, once the catalog is unconfigured, a call gets this error and no longer
  // reaches the server. The check is skipped when the helper reports that it could not arrange
  // this.
  if (test::leave_catalog_unconfigured()) {
    EXPECT_EQ(call({{"name", "models_checker"}, {"input", {{"model_ids", {"x"}}}}}),
              error("catalog URL not configured"));
  }
}

TEST(InstallAction, TitleFromLabelOrDownloadUrl) {
  struct Case {
    std::string label, url, title;
  } cases[] = {
      {" Nice ", "brew://x", "Nice"},
      {"", " brewcask://  app ", "brew install --cask app"},
      {" ", "brew://tool", "brew install tool"},
      {"", "pip://pkg", "pip install (m)"},
      {"", "https://x", "Install m"},
  };
  for (const auto& c : cases) {
    models::ModelEntry entry;
    entry.model_id = "m";
    entry.quants.push_back(
        {.quant_id = "q", .label = c.label, .file_name = "f", .download_url = c.url});
    auto action = models_checker::install_action_json(entry);
    ASSERT_TRUE(action);
    EXPECT_EQ(action->at("title"), c.title) << c.url;
    // The URL is handed on as it was, spaces included; only the title is built from a trimmed
    // form.
    EXPECT_EQ(action->at("download_url"), c.url);
  }
  // An entry without quants has nothing to download, so there is no action at all instead of one
  // with empty fields.
  EXPECT_EQ(models_checker::install_action_json(models::ModelEntry{}), std::nullopt);
}

}  // namespace
}  // namespace corvane::tools
