// A workflow saved by the assistant's build_workflows and run as a whole,
// through the headless driver as a real child process.
#include "services/tools/tools_fixture.hpp"
#include "support/invoke_driver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;

// Runs the driver on the storage folder of the sandbox and splits its output into lines, so that
// live events can be told from the final answer.
class WorkflowRunInvokeTest : public test::ToolsSandbox {
 protected:
  std::vector<std::string> invoke(const std::string& name, json::Value args) {
    // The arguments are taken by value, so adding the storage folder here leaves the caller's
    // object as it was.
    args["storagePath"] = storage().string();
    return test::output_lines(
        test::run_invoke({name, json::dump_compact(args)}, tmp().string()).stdout_bytes);
  }
};

TEST_F(WorkflowRunInvokeTest, OutputsOfOneStepFillTheNextAndStreamLive) {
  catalog_.set(json::Value::array());
  // The first step declares stageDir as an output and the second echoes it. The inputs given to
  // the run hold no stageDir, so the path is printed only if it was carried from step to step.
  const json::Value plan = {
      {"id", "Flow"},
      {"steps",
       {{{"tool", "mkdir"},
         {"output_schema", {{"properties", {{"stageDir", {{"type", "string"}}}}}}},
         {"run", {{"kind", "cli"}, {"command", "mkdir"}, {"args", {"-p", "${outputDir}/stage"}}}}},
        {{"tool", "echo"},
         {"run", {{"kind", "cli"}, {"command", "echo"}, {"args", {"${stageDir}"}}}}}}}};
  const auto built = invoke(
      "chat_tool_execute",
      {{"name", "build_workflows"}, {"input", {{"workflows", {plan}}}}, {"sessionId", "s1"}});
  ASSERT_EQ(built.size(), 1u);
  ASSERT_TRUE(built[0].starts_with("OK ")) << built[0];

  const fs::path input = test::write_file(tmp() / "in/a.wav", "a");
  const std::string stage = (tmp() / "out/stage").string();
  const auto got = invoke("workflow_get", {{"sessionId", "s1"}, {"workflowId", "Flow"}});
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].starts_with("OK ")) << got[0];
  // The digest from workflow_get is handed to workflow_run below, so nothing may rewrite the saved
  // file between the two calls.
  const auto digest = json::parse_value(got[0].substr(3)).value()["digest"].get<std::string>();
  const auto lines = invoke(
      "workflow_run",
      {{"sessionId", "s1"},
       {"workflowId", " Flow "},
       {"runId", "r1"},
       {"digest", digest},
       {"inputs", {{"fileNames", {input.string()}}, {"outputDir", (tmp() / "out").string()}}}});
  // One event and the final answer: mkdir prints nothing, so echo alone causes an event, and it
  // must come before the answer.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "EVENT tool:cli-output " +
                          json::dump_compact(json::Value{
                              {"chunk", stage + "\n"}, {"runId", "r1"}, {"stream", "stdout"}}));
  ASSERT_TRUE(lines[1].starts_with("OK ")) << lines[1];
  // Parsed twice, because the answer is a JSON string whose content is the report.
  const json::Value report =
      json::parse_value(json::parse_value(lines[1].substr(3)).value().get<std::string>()).value();
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["execution_mode"], "sequential");
  EXPECT_EQ(report["workflow_id"], "Flow");
  EXPECT_EQ(report["steps_run"], 2);
  EXPECT_EQ(report["step_results"][0]["step_outputs"],
            json::Value({{"step0", {{"stageDir", stage}}}}));
  // The result holds the output without its final newline, while the live event above keeps it.
  EXPECT_EQ(report["step_results"][1]["result"],
            json::Value({{"exit_code", 0}, {"stdout", stage}}));
  // Shows that the first step really ran, since echo would print the path whether or not the
  // folder exists.
  EXPECT_TRUE(fs::is_directory(stage));
}

}  // namespace
}  // namespace corvane
