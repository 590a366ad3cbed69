/*
 * Runs model tools as real child processes and checks what they were started with, what the caller
 * gets back and which progress lines were sent. One table test covers the pure guess of the output
 * path from the arguments. The other tests share a sandbox: a stub program is installed, a catalog
 * entry describing it is served, and then the tool is run, in that order, because the run needs
 * both. The stub's recorded start gives the working folder first and its arguments after it.
 */
#include "services/models/tool_run.hpp"

#include "services/models/run_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::models {
namespace {

using test::catalog_entry;
using test::write_file;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// The rules overlap, so each row fixes which one wins. With `--output_dir /x` and input
// `/data/a.wav`, a format of srt gives `/x/a.srt` and no format gives `/x/a.json`; an absolute
// `--output_file` drops the folder. A value flag takes the next word even if that looks like a
// flag, so `-of --output_dir /x` answers `--output_dir`. A flag at the very end has no value, so
// `a -o` falls through to the last argument, `-o` itself.
TEST(DetectOutputPath, FollowsTheFlagRulesInOrder) {
  struct Case {
    Args args;
    // Only its stem is used, for a name inside `--output_dir`: `a.b.wav` keeps `a.b`, `.hidden`
    // counts as all stem, and `/` has none, so `output` takes its place.
    std::string input;
    std::string want;
  } cases[] = {
      {{}, "/data/a.wav", ""},
      {{"-o", "out.txt"}, "/data/a.wav", "out.txt"},
      {{"--output_dir", "/x", "--output_format", "srt"}, "/data/a.wav", "/x/a.srt"},
      {{"--output_dir", "/x"}, "/data/a.wav", "/x/a.json"},
      {{"--output_dir", "/x", "--output_format", "srt", "--output_file", "r.txt"},
       "/data/a.wav",
       "/x/r.txt"},
      {{"--output_dir", "/x", "--output_file", "/abs/r.txt"}, "/data/a.wav", "/abs/r.txt"},
      {{"--output_dir", "", "--output_file", "r.txt", "x"}, "/data/a.wav", "a.json"},
      {{"in", "--output-file", "o.mp4", "-o", "p"}, "/data/a.wav", "o.mp4"},
      {{"a", "-o"}, "/data/a.wav", "-o"},
      {{"-of", "--output_dir", "/x"}, "/data/a.wav", "--output_dir"},
      {{"--output_dir", "/x", "-of"}, "/data/a.b.wav", "/x/a.b.json"},
      {{"--output_dir", "/x"}, "/data/.hidden", "/x/.hidden.json"},
      {{"--output_dir", "/x"}, "/", "/x/output.json"},
      {{"-i", "in.mp4", "last.mkv"}, "/data/a.wav", "last.mkv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_output_path(c.args, c.input), c.want) << c.want;
  }
}

class ToolRunTest : public test::RunSandbox {
 protected:
  void SetUp() override {
    RunSandbox::SetUp();
    fs::create_directories(data());
  }
  std::string data() const { return (tmp() / "data").string(); }
  std::string input() const { return data() + "/a.mp3"; }

  // The second path appears in no expected argument or folder: the first input alone decides where
  // the tool runs.
  std::expected<ModelRunResult, std::string> run(const Args& args, const std::string& id = "enc") {
    return run_tool_with_args(app_, id, {input(), "/second"}, args, "r1");
  }
};

TEST_F(ToolRunTest, RunsInTheInputFolderAndReportsTheDetectedOutput) {
  // `$2` is the value after `-o`, so the stub writes to the relative path it was given.
  install_tool("enc", "echo done > \"$2\"\n");
  // `binaryName` changes only the name shown in the "Running" line; the program started is still
  // `programs/enc`.
  serve({catalog_entry("enc", {{"binaryName", "encoder"}})});
  auto result = run({"-o", "out/x.txt"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->status, "success");
  EXPECT_EQ(result->output, json::parse_value(R"({"error":null,"output_path":"out/x.txt",)"
                                              R"("script":"","status":"success"})")
                                .value());
  // The output's missing folder was made before the tool ran.
  EXPECT_EQ(started("enc"), (Args{data(), "-o", "out/x.txt"}));
  // The reported path stays relative as typed, but the file lands under `data` because that is the
  // tool's working folder.
  EXPECT_TRUE(fs::exists(tmp() / "data/out/x.txt"));
  const std::string program = (tmp() / "programs/enc").string();
  EXPECT_EQ(app_.lines(), (Args{"step: Running encoder…", "step: CLI: " + program + " -o out/x.txt",
                                "done: Completed"}));
  EXPECT_EQ(app_.events().back()["result"], result->output);
}

TEST_F(ToolRunTest, ConvertsTheInputAndAddsTheCompanionModel) {
  install_converter();
  install_tool("enc");
  // Of the companions `a` and `b` only `b` is installed, so the search has to pass over `a`.
  const fs::path b = install_model("b");
  serve({catalog_entry("enc", {{"requiresWavInput", true},
                               {"conversionToolId", "conv"},
                               {"companionModelIds", {"a", "b"}}}),
         catalog_entry("conv", json::Value::object())});
  write_file(input(), "audio");
  // The second argument merely begins with the input path. It must come through unchanged, which
  // shows that whole arguments are replaced and not text inside them.
  auto result = run({"-f", input(), "-x", input() + "2"});
  ASSERT_TRUE(result) << result.error();
  const Args args = started("enc");
  // The seven are the working folder, `-m` and the companion's path, `-f` and the converted file,
  // then `-x` and its value.
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], data());
  EXPECT_EQ((Args{args[1], args[2], args[3]}), (Args{"-m", b.string(), "-f"}));
  EXPECT_TRUE(args[4].starts_with((tmp() / "t/corvane_conv_").string()));
  EXPECT_EQ((Args{args[5], args[6]}), (Args{"-x", input() + "2"}));
  EXPECT_EQ(result->output["output_path"], input() + "2");
  EXPECT_TRUE(temp_files().empty());

  // The new record still has the file name `b.json` and b's path, but carries `other`. The run
  // then finds no companion, so neither the name nor the path is enough to match.
  fs::remove(store() / "models/audio/b.json");
  write_record("models", "b.json", "other", b.string());
  EXPECT_EQ(run({"-f", input()}),
            std::unexpected(
                std::string("No companion model installed. Install a or b from the Models page.")));
  // The refused run must leave no converted file behind either.
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ToolRunTest, PythonModuleToolsGetModelFolderArguments) {
  // The tool's record points into a model folder holding config.json; its
  // Python lives in its own environment under the pip bin root.
  const fs::path model = install_model("py", "py/weights.bin");
  write_file(tmp() / "models/py/config.json", "{}");
  write_script(pip_root() / "pyenv/bin/python3", log("py"), "");
  serve({catalog_entry(
      "py", {{"runVia", "python_module"}, {"pythonModule", "tts"}, {"envName", "pyenv"}})});
  // `--model_name m` is dropped together with its value, while the last `--model_name` has no
  // value and is passed on as it is.
  auto result = run({"--model_name", "m", "--x", "--model_name"}, "py");
  ASSERT_TRUE(result) << result.error();
  // The expected folder is resolved first, because the arguments carry the path with links
  // resolved and the temporary folder may lie behind one.
  const std::string dir = fs::canonical(tmp() / "models/py").string();
  EXPECT_EQ(started("py"), (Args{data(), "-m", "tts", "--model_path", dir, "--config_path",
                                 dir + "/config.json", "--x", "--model_name"}));
}

TEST_F(ToolRunTest, Failures) {
  // All three cases use this stub, so only the executor config decides the outcome. The padding
  // around both texts shows that they are trimmed.
  install_tool("enc", "echo ' partial ' ; echo ' No module named torch  ' >&2; exit 2\n");
  struct Case {
    json::Value executor;
    std::string error;  // of the call, or of a "failed" answer
    // True when the call itself returns an error, false when it returns a result whose status is
    // "failed".
    bool rejected;
  } cases[] = {
      {{{"validateImport", "torch"}}, "RUNTIME_DEP_REQUIRED:enc", true},
      {{{"errorHints", {{"module", "Install torch."}}}},
       "enc failed: No module named torch Install torch.",
       false},
      {json::Value::object(), "enc failed: No module named torch", false},
  };
  for (const auto& c : cases) {
    app_.clear();
    serve({catalog_entry("enc", c.executor)});
    auto result = run({"x"});
    if (c.rejected) {
      EXPECT_EQ(result, std::unexpected(c.error));
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, "failed");
      EXPECT_EQ(result->error, c.error);
      EXPECT_EQ(result->output, (json::Value{{"error", c.error}, {"status", "failed"}}));
    }
    const Args lines = app_.lines();
    // The first two lines are the "Running" and "CLI" steps. Stderr is expected before stdout
    // although the stub writes stdout first, so the order is fixed and not that of arrival.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ((Args(lines.begin() + 2, lines.end())),
              (Args{"step: stderr: No module named torch", "step: stdout: partial",
                    "error: " + c.error}));
  }

  app_.clear();
  // An empty string does not count as a path.
  EXPECT_EQ(run_tool_with_args(app_, "enc", {""}, {}, "r"),
            std::unexpected(std::string("At least one file path required")));
  serve({catalog_entry("enc", nullptr)});
  EXPECT_EQ(run({}), std::unexpected(std::string("Tool 'enc' has no executor config")));
  serve({catalog_entry("enc", json::Value::object())});
  fs::remove(tmp() / "programs/enc");
  // Written without the execute bit, so starting it fails with error 13 instead of running and
  // exiting.
  write_file(tmp() / "programs/enc", "not a program");
  EXPECT_EQ(run({}), std::unexpected(std::string("enc failed: Permission denied (os error 13)")));
  // Nothing was cleared since the empty-path call, so these two lines also show that the earlier
  // refusals sent none. The CLI line ends in a space because there are no arguments to follow it.
  EXPECT_EQ(app_.lines(),
            (Args{"step: Running enc…", "step: CLI: " + (tmp() / "programs/enc").string() + " "}));
}

}  // namespace
}  // namespace corvane::models
