/*
 * Runs catalog entries from start to end with shell scripts in place of the real programs. A test
 * installs models and tools, publishes a catalog, calls `run` on an input file, and then compares
 * four traces: the result, the arguments the script was started with, the events sent to the
 * application and the usage records. The tests separate two kinds of failure: a run that cannot
 * begin returns an error and leaves no usage record, while a program that exits with an error
 * gives a normal result with status "failed" and is recorded.
 */
#include "services/models/model_run.hpp"

#include "services/logs/logs_storage.hpp"
#include "services/models/run_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::models {
namespace {

using test::catalog_entry;
using test::write_file;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

class ModelRunTest : public test::RunSandbox {
 protected:
  // Passed both to the run and to the log storage in `usage`, so the tests read back the records
  // that the run wrote.
  fs::path root() const { return tmp() / "root"; }
  std::expected<ModelRunResult, std::string> run(const std::string& id, const fs::path& input) {
    return model_run::run(root(), id, input.string(), "r1", app_);
  }
  // A read error also gives an empty list, so tests that expect records check the count before
  // they index.
  std::vector<logs::LLMLogEntry> usage() {
    return logs::LogsStorage(root())
        .list_logs(std::nullopt)
        .value_or(std::vector<logs::LLMLogEntry>{});
  }
};

TEST_F(ModelRunTest, ModelRouteWritesTheTranscriptAndAUsageRecord) {
  const fs::path model = install_model("base");
  // "$6" is the value after "-of" in the template below, so the script leaves its result in
  // talk.json beside the input, where the run looks for it.
  install_tool("whisper",
               "printf '%s' '{\"transcription\":[{\"text\":\"Hello\"},{\"text\":\"world\"}]}' "
               "> \"$6.json\"\n");
  catalog_.set(
      {catalog_entry(
           "base",
           {{"runtimeToolId", "whisper"},
            {"argsTemplate", {"-m", "{model_path}", "-f", "{input_file}", "-of", "{output_path}"}},
            {"outputFormat", "whisper_json"}},
           json::Value::array(), "model"),
       catalog_entry("whisper", json::Value::object())});
  // Five bytes, which the usage record reports as `inputLength` 5.
  const fs::path input = write_file(tmp() / "in/talk.mp3", "12345");

  auto result = run("base", input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success");
  EXPECT_EQ(result->model_used, "base");
  EXPECT_EQ(result->error, std::nullopt);
  // The two segments are joined by one space, giving 11 bytes, the `outputLength` in the usage
  // record.
  EXPECT_EQ(result->output["script"], "Hello world");
  // The first entry is the folder the program ran in, here the input's own; the arguments follow.
  // `{output_path}` is the input path without its extension.
  EXPECT_EQ(started("whisper"), (Lines{(tmp() / "in").string(), "-m", model.string(), "-f",
                                       input.string(), "-of", (tmp() / "in/talk").string()}));
  EXPECT_EQ(files::read(tmp() / "in/talk-script.txt").value_or(""), "Hello world");

  const std::string transcript = (tmp() / "in/talk-script.txt").string();
  EXPECT_EQ(app_.lines(),
            (Lines{"start: Running model 'base' (default use case)…", "step: Loaded model 'base'",
                   "step: Preparing input…", "step: Running…",
                   "step: Wrote script to " + transcript, "done: Completed"}));
  for (const auto& event : app_.events()) {
    EXPECT_EQ(event["runId"], "r1");
    // Each event has three keys; "done" has a fourth, `result`, which is compared below.
    EXPECT_EQ(event.size(), event["type"] == "done" ? 4u : 3u);
  }
  EXPECT_EQ(app_.events().back()["result"], result->output);

  const auto records = usage();
  ASSERT_EQ(records.size(), 1u);
  auto record = logs::to_reply_json(records[0]);
  // The id and the time differ from run to run, so they are dropped before the whole record is
  // compared.
  record.erase("id");
  record.erase("timestamp");
  EXPECT_EQ(record, json::parse_value(R"({"context":{"type":"model_run"},"inputLength":5,)"
                                      R"("model":"base","outputLength":11,"provider":"local"})")
                        .value());
}

TEST_F(ModelRunTest, ToolAndCompanionRoutes) {
  // Of the companions "a" and "b" listed for "tts", just the second is installed, so the run has
  // to pass over the first.
  const fs::path b = install_model("b");
  install_tool("ffm");
  // Here "$3" is `{output_path}`, so the JSON lands in clip.json next to the input.
  install_tool("tts", "printf '%s' '{\"text\":\"x\"}' > \"$3.json\"\n");
  // Two placeholders inside one argument are both filled in. For clip.mov the base name becomes
  // clip-encoded.mov, so an encoder does not write over its input.
  const json::Value encode = {
      {"binaryName", "ffmpeg"},
      {"defaultAction",
       {{"argsTemplate", {"-i", "{input_file}", "-o={output_dir}/{output_basename}"}}}}};
  catalog_.set(
      {catalog_entry("ffm", encode),
       catalog_entry("tts", {{"companionModelIds", {"a", "b"}},
                             {"defaultAction",
                              {{"argsTemplate", {"{model_path}", "{input_file}", "{output_path}"}},
                               {"outputFormat", "json"}}}})});
  const fs::path input = write_file(tmp() / "x/clip.mov", "video");
  const std::string encoded = (tmp() / "x/clip-encoded.mov").string();

  auto result = run("ffm", input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(
      result->output,
      (json::Value{
          {"error", nullptr}, {"output_path", encoded}, {"script", ""}, {"status", "success"}}));
  // The one-click action runs in the application's own folder.
  EXPECT_EQ(started("ffm"),
            (Lines{fs::current_path().string(), "-i", input.string(), "-o=" + encoded}));
  // The step shows `binaryName`, while the command line in the next event shows the path of the
  // installed program, which goes by the tool's id.
  EXPECT_EQ(app_.lines()[1], "step: Running ffmpeg…");
  EXPECT_EQ(app_.lines()[2], "step: CLI: " + (tmp() / "programs/ffm").string() + " -i " +
                                 input.string() + " -o=" + encoded);

  result = run("tts", input);
  ASSERT_TRUE(result) << result.error();
  // With the "json" format the program's file becomes the output as it is, without the `status`,
  // `script` and `error` keys seen above.
  EXPECT_EQ(result->output, (json::Value{{"text", "x"}}));
  EXPECT_EQ(started("tts"), (Lines{(tmp() / "x").string(), b.string(), input.string(),
                                   (tmp() / "x/clip").string()}));
  // An empty transcript writes no file and counts zero bytes; a result
  // without one counts nothing.
  EXPECT_FALSE(fs::exists(tmp() / "x/clip-script.txt"));
  const auto records = usage();  // newest first
  ASSERT_EQ(records.size(), 2u);
  // Index 0 is the later "tts" run, whose output has no `script`; index 1 is "ffm", whose script
  // is empty.
  EXPECT_EQ(records[0].output_length, std::nullopt);
  EXPECT_EQ(records[1].output_length, 0u);
}

TEST_F(ModelRunTest, Failures) {
  // The spaces around the message are there to be trimmed: the expected error ends in "bad input"
  // alone.
  install_tool("ffm", "echo '  bad input ' >&2; exit 1\n");
  const json::Value action = {{"argsTemplate", {"{input_file}"}}};
  // "odd" has the type "Model" with a capital, which is not accepted as "model". "noargs" has no
  // installed model either, so its expected message shows that the template is checked before the
  // installation.
  serve({catalog_entry("ffm", {{"defaultAction", action}}),
         catalog_entry("bare", json::Value::object()),
         catalog_entry("pair", {{"companionModelIds", {"a", "b"}}}),
         catalog_entry("odd", nullptr, json::Value::array(), "Model"),
         catalog_entry("noargs", {{"runtimeToolId", "ffm"}}, json::Value::array(), "model"),
         catalog_entry("absent", {{"runtimeToolId", "ffm"}, {"argsTemplate", {"x"}}},
                       json::Value::array(), "model")});
  const fs::path input = write_file(tmp() / "in.wav", "abc");
  // `error_event` tells whether the refusal is also sent as an "error" event; in the other cases
  // the caller learns of it from the returned error alone.
  struct Case {
    std::string id;
    fs::path input;
    std::string error;
    bool error_event;
  } cases[] = {
      {"ffm", tmp() / "missing.wav", "Input file not found: " + (tmp() / "missing.wav").string(),
       false},
      {"nothing", input, "Model 'nothing' not found in catalog.", true},
      {"odd", input, "No default executor for catalog type 'Model'. Supported: 'model', 'tool'.",
       true},
      {"noargs", input, "Model 'noargs' has no args_template in executor", false},
      {"absent", input, "Model 'absent' is not installed. Install it from the Models page.", true},
      {"pair", input, "No companion model installed. Install a or b from the Models page.", false},
      {"bare", input, "Tool 'bare' has no default_action. Add default_action to catalog.json.",
       false},
  };
  for (const auto& c : cases) {
    app_.clear();
    EXPECT_EQ(run(c.id, c.input), std::unexpected(c.error));
    // The start event goes out before any check, so it is expected even for an unknown id or a
    // missing input file.
    Lines want{"start: Running model '" + c.id + "' (default use case)…"};
    if (c.error_event) want.push_back("error: " + c.error);
    EXPECT_EQ(app_.lines(), want);
  }
  // None of the refused runs reached a program, so none may count as usage.
  EXPECT_TRUE(usage().empty());

  // A failed run is an answer, with its usage record.
  app_.clear();
  auto result = run("ffm", input);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "failed");
  EXPECT_EQ(result->error, "ffm failed: bad input");
  EXPECT_EQ(
      result->output,
      (json::Value{{"error", "ffm failed: bad input"}, {"script", ""}, {"status", "failed"}}));
  EXPECT_EQ(app_.lines().back(), "error: ffm failed: bad input");
  const auto records = usage();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error, "ffm failed: bad input");
  EXPECT_EQ(records[0].input_length, 3u);
  // The output holds an empty script here too, but a failed run records no length, unlike the
  // successful "ffm" run above, which records 0.
  EXPECT_EQ(records[0].output_length, std::nullopt);

  // A usage folder that cannot be made changes nothing.
  write_file(root() / "logs", "a file");
  EXPECT_EQ(run("ffm", input)->error, "ffm failed: bad input");
}

}  // namespace
}  // namespace corvane::models
