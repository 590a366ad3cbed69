/*
 * Runs models through the model commands, with shell scripts in place of the real programs. The
 * fixture installs a model and the tool it runs with, and serves a catalog that ties the two
 * together. One test starts the headless driver as a separate process and reads its printed events
 * and answer; the others call an in-process host and look at its answer and last event. Both ways
 * a run reports under one run id, which has to be the same in its events and its answer.
 */
#include "services/models/run_fixture.hpp"
#include "support/invoke_driver.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using test::catalog_entry;
using test::write_file;
namespace fs = std::filesystem;

// Every test starts with the model "base", the tool "whisper" that runs it, and an input file.
class ModelsRunCommandsTest : public test::RunSandbox {
 protected:
  void SetUp() override {
    RunSandbox::SetUp();
    install_model("base");
    install_tool("whisper",
                 "printf '%s' '{\"transcription\":[{\"text\":\"hi there\",\"t0\":0,\"t1\":2}]}' "
                 "> \"$3.json\"\n");
    // "base" names its tool by catalog id in runtimeToolId, so the tool needs an entry of its own
    // even though that entry is empty.
    catalog_.set(
        {catalog_entry("base",
                       {{"runtimeToolId", "whisper"},
                        {"argsTemplate", {"{model_path}", "{input_file}", "{output_path}"}},
                        {"outputFormat", "whisper_json"}},
                       json::Value::array(), "model"),
         catalog_entry("whisper", json::Value::object())});
    write_file(input(), "audio");
  }

  // Tests splice this path straight into JSON text, which works as long as it holds no quote or
  // backslash.
  std::string input() const { return (tmp() / "in/a.wav").string(); }
  std::string root() const { return (tmp() / "root").string(); }

  // Runs the headless driver with the sandbox's environment; answers its
  // output lines.
  std::vector<std::string> invoke(const std::string& command, const json::Value& args) {
    return test::output_lines(
        test::run_invoke({command, json::dump_compact(args)}, tmp().string()).stdout_bytes);
  }

  // Serves the tests that stay in this process; the driver test does not use it.
  test::TestHost host_;
};

// Covers a run from the printed events to the log entry that a second driver process reads back.
TEST_F(ModelsRunCommandsTest, DriverRunsAModelAndLogsTheRun) {
  auto lines = invoke("models_run", {{"storagePath", root()},
                                     {"input", {{"modelId", "base"}, {"filePath", input()}}}});
  // Six progress events and then the answer.
  ASSERT_EQ(lines.size(), 7u);
  ASSERT_TRUE(lines.back().starts_with("OK ")) << lines.back();
  // Drops the three characters of "OK " to leave the JSON.
  const auto answer = json::parse_value(lines.back().substr(3)).value();
  const std::string run_id = answer["runId"].get<std::string>();
  // The request names no run id, so the run gets a new one of 36 characters.
  EXPECT_EQ(run_id.size(), 36u);
  EXPECT_EQ(answer["status"], "success");
  EXPECT_EQ(answer["modelUsed"], "base");
  EXPECT_EQ(answer["error"], nullptr);
  EXPECT_EQ(answer["output"]["script"], "hi there");
  EXPECT_EQ(answer["output"]["duration_seconds"], 2);

  // The transcript is written beside the input file: a.wav leads to a-script.txt.
  const std::string transcript = (tmp() / "in/a-script.txt").string();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"start", "Running model 'base' (default use case)…"},
      {"step", "Loaded model 'base'"},
      {"step", "Preparing input…"},
      {"step", "Running…"},
      {"step", "Wrote script to " + transcript},
      {"done", "Completed"}};
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string prefix = "EVENT model:run-progress ";
    ASSERT_TRUE(lines[i].starts_with(prefix)) << lines[i];
    json::Value expected = {
        {"runId", run_id}, {"type", want[i].first}, {"message", want[i].second}};
    // Whole objects are compared, so a "result" on any event but the last would fail as well.
    if (want[i].first == "done") expected["result"] = answer["output"];
    EXPECT_EQ(json::parse_value(lines[i].substr(prefix.size())).value(), expected);
  }

  // This is a new process given the same storage root, so the entry can only come from what the
  // first one stored there.
  auto logged = invoke("logs_list", {{"storagePath", root()}});
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_TRUE(logged[0].starts_with("OK ")) << logged[0];
  auto list = json::parse_value(logged[0].substr(3)).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["provider"], "local");
  EXPECT_EQ(list[0]["model"], "base");
  EXPECT_EQ(list[0]["context"], (json::Value{{"type", "model_run"}}));
  EXPECT_EQ(list[0]["inputLength"], 5);
  // The length of "hi there".
  EXPECT_EQ(list[0]["outputLength"], 8);
}

// An input may be an object or an array that lists the fields in order. The array ["base", path,
// "mine"] gives the run id "mine"; with one element it is too short and with four too long. A run
// id of two spaces is kept as it stands, not trimmed or replaced.
TEST_F(ModelsRunCommandsTest, InputsAndRunIds) {
  struct Case {
    const char* command;
    std::string args;
    std::string answer;  // an error text, or the run id the answer carries ("" for a new one)
  } cases[] = {
      {"models_run", R"({"input":{"modelId":"base","filePath":")" + input() + R"(","runId":"  "}})",
       "  "},
      {"models_run", R"({"input":["base",")" + input() + R"(","mine"]})", "mine"},
      {"models_run", R"({"input":["base"]})",
       "invalid args `input` for command `models_run`: invalid length 1, expected struct "
       "ModelRunInput with 3 elements"},
      {"models_run", R"({"input":["base","f",null,4]})",
       "invalid args `input` for command `models_run`: invalid length 4, expected fewer elements "
       "in array"},
      {"models_run", R"({"input":{"filePath":"f"}})",
       "invalid args `input` for command `models_run`: missing field `modelId`"},
      {"models_run", R"({"input":5})",
       "invalid args `input` for command `models_run`: invalid type: integer `5`, expected struct "
       "ModelRunInput"},
      {"models_run_tool", R"({"input":{"modelId":"whisper","filePaths":[],"args":[]}})",
       "At least one file path required"},
      {"models_run_tool", R"({"input":["whisper",[")" + input() + R"("],["x"],null]})", ""},
      {"models_run_tool", R"({"input":{"modelId":"whisper","filePaths":[1],"args":[]}})",
       "invalid args `input` for command `models_run_tool`: invalid type: integer `1`, expected a "
       "string"},
      {"models_run_tool", R"({"input":["whisper",[],[]]})",
       "invalid args `input` for command `models_run_tool`: invalid length 3, expected struct "
       "ModelRunToolInput with 4 elements"},
  };
  // One text column serves both outcomes: a case that should fail but succeeds has its run id
  // compared with the error text, and fails there.
  for (const auto& c : cases) {
    auto a = host_.call_json(c.command, c.args);
    if (!a) {
      EXPECT_EQ(a.error(), c.answer) << c.args;
      continue;
    }
    const auto answer = json::to_value(*a);
    const std::string run_id = answer["runId"].get<std::string>();
    if (c.answer.empty()) {
      EXPECT_EQ(run_id.size(), 36u);
    } else {
      EXPECT_EQ(run_id, c.answer);
    }
    EXPECT_EQ(answer["status"], "success") << c.args;
    // The event sent last must carry the id of the run just made, including an id that was newly
    // created.
    EXPECT_EQ(host_.events().back().payload["runId"], run_id);
  }
}

// A Python module that cannot be imported must reach the caller as a request for a dependency, not
// as the raw Python error.
TEST_F(ModelsRunCommandsTest, MissingPythonModuleAsksForTheRuntimeDependency) {
  // This interpreter fails on every call with the error Python prints for a missing module. It
  // lies in "kenv", the folder that envName in the catalog entry points to.
  write_file(pip_root() / "kenv/bin/python3",
             "#!/bin/sh\necho \"ModuleNotFoundError: No module named 'kokoro'\" >&2\nexit 1\n",
             true);
  serve({catalog_entry("kokoro", {{"runVia", "python_module"},
                                  {"pythonModule", "kokoro"},
                                  {"validateImport", "kokoro"},
                                  {"envName", "kenv"}})});
  auto a = host_.call_json("models_run_tool", R"({"input":{"modelId":"kokoro","filePaths":[")" +
                                                  input() + R"("],"args":["-o","out.wav"]}})");
  // The text after the colon tells the caller which dependency is needed.
  EXPECT_EQ(a, std::unexpected(std::string("RUNTIME_DEP_REQUIRED:kokoro")));
  // Someone who follows only the events learns the same text as the caller.
  EXPECT_EQ(host_.events().back().payload["message"], "RUNTIME_DEP_REQUIRED:kokoro");
}

}  // namespace
}  // namespace corvane
