/*
 * Checks the run of a catalog tool from command template to parsed output, with shell scripts
 * standing in for the tool and the converter. The first test feeds transcription documents
 * straight to the parser. The others serve a catalog, install scripts through install records and
 * call run_runtime_tool, then look at the answer, the scripts' argument logs and the events kept
 * by the application handle. A script has to leave its JSON where the runner looks for it, so the
 * script bodies depend on the argument order set in `run`.
 */
#include "services/models/runtime_tool_run.hpp"

#include "services/models/run_fixture.hpp"

#include <gtest/gtest.h>

namespace corvane::models {
namespace {

using test::catalog_entry;
using test::write_file;
namespace fs = std::filesystem;

// Texts are trimmed and joined with one space, and the last end time gives the duration. In the
// first case "  Hello " and " world. " become "Hello world.", two words, and an end of 3200 ms
// becomes 3.2 seconds.
TEST(ParseSegmentedJson, NormalisesTranscriptionDocuments) {
  struct Case {
    const char* document;
    const char* result;
  } cases[] = {
      {R"({"transcription":[{"text":"  Hello ","offsets":{"from":0,"to":1500}},
           {"text":" world. ","offsets":{"from":1500,"to":3200}}],"language":"en"})",
       R"({"duration_seconds":3.2,"error":null,"language":"en","script":"Hello world.",)"
       R"("segments":[{"end_ms":1500,"start_ms":0,"text":"Hello"},)"
       R"({"end_ms":3200,"start_ms":1500,"text":"world."}],"status":"success","word_count":2})"},
      // Seconds keys, truncated toward zero; a segment without times carries
      // the end before it; only `from` does not count as offsets.
      {R"({"result":{"language":"de","transcription":[{},{"t0":1.2345,"t1":2.5,"text":"a b"},
           {"text":"c"},{"start":3,"end":4,"offsets":{"from":9},"text":""}]}})",
       R"({"duration_seconds":4.0,"error":null,"language":"de","script":"a b c",)"
       R"("segments":[{"end_ms":0,"start_ms":0,"text":""},{"end_ms":2500,"start_ms":1234,)"
       R"("text":"a b"},{"end_ms":2500,"start_ms":2500,"text":"c"},)"
       R"({"end_ms":4000,"start_ms":3000,"text":""}],"status":"success","word_count":3})"},
      // `result.segments` when `transcription` is no list; a number as
      // language hides the one in `result`.
      {R"({"transcription":null,"language":5,"result":{"language":"fr",
           "segments":[{"start":"1","end":"2","text":"x\u3000y"}]}})",
       R"({"duration_seconds":null,"error":null,"language":null,"script":"x\u3000y",)"
       R"("segments":[{"end_ms":0,"start_ms":0,"text":"x\u3000y"}],"status":"success",)"
       R"("word_count":2})"},
      {R"({"segments":[{"text":"ignored"}],"language":"en"})",
       R"({"duration_seconds":null,"error":null,"language":"en","script":"","segments":[],)"
       R"("status":"success","word_count":0})"},
      // Out-of-range and negative times saturate.
      {R"({"transcription":[{"t0":-5,"t1":1e300,"text":"z"}]})",
       R"({"duration_seconds":1e300,"error":null,"language":null,"script":"z",)"
       R"("segments":[{"end_ms":18446744073709551615,"start_ms":0,"text":"z"}],)"
       R"("status":"success","word_count":1})"},
      {R"([1,2])",
       R"({"duration_seconds":null,"error":null,"language":null,"script":"","segments":[],)"
       R"("status":"success","word_count":0})"},
  };
  for (const auto& c : cases) {
    auto document = json::parse_value(c.document);
    ASSERT_TRUE(document) << c.document;
    // Both sides are parsed values, so the layout of the expected text does not matter.
    EXPECT_EQ(cli_executor::parse_segmented_json(*document), json::parse_value(c.result).value())
        << c.document;
  }
}

class RuntimeToolRunTest : public test::RunSandbox {
 protected:
  // The base set-up comes first because it points TMPDIR at the folder that `temp_files` lists.
  // The input has two dots in its name, which shows how the output name is derived from it.
  void SetUp() override {
    RunSandbox::SetUp();
    fs::create_directories(tmp() / "d");
    write_file(tmp() / "d/talk.final.mp3", "audio");
  }

  std::string input() const { return (tmp() / "d/talk.final.mp3").string(); }
  std::string dir() const { return (tmp() / "d").string(); }

  // The catalog holds the runtime tool "whisper" with `executor` and the converter.
  void serve_whisper(json::Value executor) {
    // Neither entry needs a file in a tool folder: `install_tool` writes a record under the same
    // id, and the program is found through it.
    serve({catalog_entry("whisper", std::move(executor)),
           catalog_entry("conv", {{"binaryName", "conv"}})});
  }

  // The output path is the fourth argument, so the scripts write to "${4%.*}.json". With
  // "d/talk.final" the shell strips ".final" and the file is "d/talk.json". The input placeholder
  // sits inside a longer argument to show that it is replaced there too.
  std::expected<json::Value, std::string> run(const std::string& format = "whisper_json") {
    return run_runtime_tool("whisper", {"-m", "{model_path}", "-f={input_file}", "{output_path}"},
                            format, "/m/base.bin", input(), "r1", app_);
  }
};

TEST_F(RuntimeToolRunTest, ConvertsRunsInTheInputFolderAndReadsTheOutput) {
  install_converter();
  install_tool("whisper",
               "printf '%s' '{\"transcription\":[{\"text\":\"hi\",\"t0\":0,\"t1\":1}]}' > "
               "\"${4%.*}.json\"\n");
  serve_whisper({{"requiresWavInput", true}, {"conversionToolId", "conv"}});

  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["script"], "hi");

  const auto conv = started("conv");
  // One line for the working folder and eleven for the arguments. The check must stop the test
  // here, since index 11 is read next.
  ASSERT_EQ(conv.size(), 12u);
  const std::string wav = conv[11];
  EXPECT_TRUE(wav.starts_with((tmp() / "t/corvane_conv_").string()) && wav.ends_with(".wav"));
  // Leaves out the working folder at the front and the generated file name at the end, which
  // differs between runs.
  EXPECT_EQ(std::vector<std::string>(conv.begin() + 1, conv.end() - 1),
            (std::vector<std::string>{"-y", "-i", input(), "-vn", "-ar", "16000", "-ac", "1", "-f",
                                      "wav"}));
  // The tool reads the converted file; its output is named after the caller's input.
  EXPECT_EQ(started("whisper"), (std::vector<std::string>{dir(), "-m", "/m/base.bin", "-f=" + wav,
                                                          dir() + "/talk.final"}));
  // The tool's output stays beside the input, while the converted file is gone from the temporary
  // folder after the run.
  EXPECT_TRUE(fs::exists(tmp() / "d/talk.json"));
  EXPECT_TRUE(temp_files().empty());
  EXPECT_EQ(app_.lines(), (std::vector<std::string>{"step: Preparing input…",
                                                    "step: Converting input…", "step: Running…"}));
}

// Each case pairs an executor and a script body with the start of the expected error. The two
// "xml" cases fix an order: the output is parsed before the format is judged, so broken JSON is
// reported even when the format is unknown.
TEST_F(RuntimeToolRunTest, Failures) {
  install_converter();
  struct Case {
    json::Value executor;
    std::string tool;  // the tool's script body
    std::string format;
    std::string error;
  } cases[] = {
      {{{"errorHints", {{"CUDA", " Try the CPU build."}, {"zzz", "!"}}}},
       "echo ' no CUDA device ' >&2; exit 1\n",
       "whisper_json",
       "no CUDA device Try the CPU build."},
      {{{"errorHints", {{"", "Reinstall."}}}}, "exit 3\n", "whisper_json", "Reinstall."},
      // Error output that is not UTF-8 is decoded lossily and read to its end.
      {json::Value::object(), "printf 'bad \\377 line\\nmore\\n' >&2; exit 1\n", "json",
       "bad \uFFFD line\nmore"},
      {json::Value::object(), "echo '{}' > \"${4%.*}.json\"\n", "xml",
       "Unknown output_format: xml"},
      {json::Value::object(), "echo '{' > \"${4%.*}.json\"\n", "xml", "Invalid JSON: "},
      {json::Value::object(), "", "whisper_json", "Failed to read output: No such file"},
      {{{"requiresWavInput", true}},
       "",
       "json",
       "Input is not WAV and this executor has requires_wav_input but no conversion_tool_id in "
       "the catalog."},
      {{{"requiresWavInput", true}, {"conversionToolId", "missing"}},
       "",
       "json",
       "Tool 'missing' not found in catalog"},
      {nullptr, "", "json", "Runtime tool 'whisper' has no executor"},
  };
  for (const auto& c : cases) {
    install_tool("whisper", c.tool);
    // Output left by the case before would hide a tool that writes nothing: after the '{' case,
    // the next one would report invalid JSON instead of the missing file.
    fs::remove(tmp() / "d/talk.json");
    serve_whisper(c.executor);
    auto result = run(c.format);
    ASSERT_FALSE(result) << c.error;
    // Some messages go on with details from the parser or the system, so the start is compared.
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }

  // Replaces the working converter with one that fails. Its message has spaces in front and line
  // breaks behind, and the whole error is compared, so the trimming is checked.
  install_tool("conv", "echo '  invalid data\n' >&2; exit 1\n");
  serve_whisper({{"requiresWavInput", true}, {"conversionToolId", "conv"}});
  EXPECT_EQ(run(), std::unexpected(std::string("Format conversion failed: invalid data")));
  // The tool's install record is still there, but without a catalog entry the run is refused.
  catalog_.set(json::Value::array());
  EXPECT_EQ(run(), std::unexpected(std::string("Runtime tool 'whisper' not found in catalog")));
}

// Unlike "whisper_json", this format hands back the tool's document without normalising it. No
// converter is installed, so the mp3 has to go to the tool as it is.
TEST_F(RuntimeToolRunTest, JsonFormatAnswersTheDocument) {
  install_tool("whisper", "echo '{\"script\":\"s\",\"n\":1}' > \"${4%.*}.json\"\n");
  serve_whisper({{"requiresWavInput", false}});
  EXPECT_EQ(run("json"), json::parse_value(R"({"n":1,"script":"s"})").value());
}

}  // namespace
}  // namespace corvane::models
