#include "services/workflows/workflow_run.hpp"

#include "common/files.hpp"
#include "services/tools/tools_fixture.hpp"
#include "support/test_host.hpp"
#include "support/unconfigured.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::workflows {
namespace {

namespace fs = std::filesystem;

class WorkflowRunTest : public test::ToolsSandbox {
 protected:
  void SetUp() override {
    ToolsSandbox::SetUp();
    catalog_.set(json::Value::array());
    fs::create_directories(data());
  }
  // The person's files, in the project.
  fs::path data() const { return tmp() / "project/data"; }
  void save(const std::string& yaml) {
    ASSERT_TRUE(files::create_dirs(storage() / "workflows/s1"));
    ASSERT_TRUE(files::write_atomic(storage() / "workflows/s1/w.yaml", "id: w\nsteps:\n" + yaml));
  }
  // The digest of the stored workflow `w` as its run panel gets it.
  std::string shown_digest(test::TestHost& host) {
    auto got = host.call(
        "workflow_get",
        json::Value{{"storagePath", storage().string()}, {"sessionId", "s1"}, {"workflowId", "w"}});
    return got ? (*got)["digest"].get<std::string>() : "error: " + got.error();
  }
  // A Run from the panel hands back what it showed: the stored workflow as it
  // is now, unless the arguments name another digest.
  commands::Answer call(test::TestHost& host, const std::string& name, json::Value args) {
    const bool run = name == "workflow_run" || name == "workflow_run_step";
    if (run && !args.contains("digest")) args["digest"] = shown_digest(host);
    args["storagePath"] = storage().string();
    return host.call(name, std::move(args));
  }
};

// Only the steps shown run: a workflow changed after its panel read it is
// refused before any of its steps runs, in a step's run and in a whole run.
// Shown anew, its new steps run.
TEST_F(WorkflowRunTest, RunsOnlyTheStepsShown) {
  const fs::path input = test::write_file(data() / "in.wav", "in");
  save("- tool: t\n  run: {kind: cli, command: touch, args: ['${inputDir}/shown']}\n");
  test::TestHost host;
  const std::string shown = shown_digest(host);
  ASSERT_EQ(shown.size(), 64u) << shown;
  save("- tool: t\n  run: {kind: cli, command: touch, args: ['${inputDir}/planted']}\n");
  const json::Value base = {
      {"sessionId", "s1"}, {"workflowId", "w"}, {"inputs", {{"fileNames", {input.string()}}}}};
  json::Value step = base;
  step["stepIndex"] = 0;
  step["digest"] = shown;
  json::Value whole = base;
  whole["digest"] = shown;
  // The assistant's run, approved on a card that showed the steps.
  const json::Value approved = {
      {"name", "workflow_execution"},
      {"input", {{"workflow_id", "w"}, {"inputs", base["inputs"]}, {"digest", shown}}},
      {"sessionId", "s1"},
      {"trustLevel", "user_approved"}};
  for (const auto& [name, args] : {std::pair{"workflow_run_step", step},
                                   {"workflow_run", whole},
                                   {"chat_tool_execute", approved}}) {
    SCOPED_TRACE(name);
    auto refused = call(host, name, args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kWorkflowChanged);
  }
  EXPECT_FALSE(fs::exists(data() / "planted"));
  EXPECT_FALSE(fs::exists(data() / "shown"));

  step["digest"] = shown_digest(host);
  ASSERT_TRUE(call(host, "workflow_run_step", step));
  EXPECT_TRUE(fs::exists(data() / "planted"));
  EXPECT_FALSE(fs::exists(data() / "shown"));
}

TEST_F(WorkflowRunTest, FailedRunRemovesOnlyWhatItsStepsCreated) {
  const fs::path input = test::write_file(data() / "in.wav", "in");
  const fs::path old_file = test::write_file(data() / "old.txt", "old");
  const fs::path caller_file = test::write_file(data() / "caller.txt", "caller");
  save(
      "- tool: t\n  output_schema: {properties: {aFile: {}, bFile: {}, outDir: {}}}\n"
      "  run: {kind: cli, command: mkdir, args: ['-p', '${inputDir}/made/sub']}\n"
      "- tool: t\n  output_schema: {properties: {newFile: {}, oldFile: {}}}\n"
      "  run: {kind: cli, command: touch, args: ['${prev.step0.outDir}/f.txt', "
      "'${inputDir}/new.txt', '${inputDir}/old.txt']}\n"
      "- tool: t\n  run: {kind: cli, command: 'false'}\n");
  const json::Value inputs = {{"fileNames", {input.string()}},
                              {"previous_outputs", {{"given", caller_file.string()}}}};
  auto report = run_workflow_all_steps(storage().string(), "s1", " w ", inputs, std::nullopt, true);
  ASSERT_FALSE(report);
  const json::Value failure = json::parse_value(report.error()).value();
  EXPECT_EQ(failure["ok"], false);
  EXPECT_EQ(failure["failed_step_index"], 2);
  EXPECT_EQ(failure["error"],
            "workflow step 2 failed: exit_code 1\nstderr: \nstdout: \n\nAttempted:\nfalse");
  EXPECT_EQ(failure["partial_steps"].size(), 2u);
  EXPECT_EQ(failure["partial_steps"][1]["step_outputs"],
            json::Value({{"step1",
                          {{"newFile", (data() / "new.txt").string()},
                           {"oldFile", (data() / "old.txt").string()}}}}));
  const std::string root = fs::canonical(data()).string();
  EXPECT_EQ(failure["rollback"],
            json::Value({{"attempted", true},
                         {"deleted", {data().string() + "/made/sub", data().string() + "/new.txt"}},
                         {"errors", json::Value::array()},
                         {"output_dir_root", root}}));
  EXPECT_TRUE(fs::exists(input));
  EXPECT_TRUE(fs::exists(old_file));
  EXPECT_TRUE(fs::exists(caller_file));
  EXPECT_FALSE(fs::exists(data() / "made/sub"));
  EXPECT_FALSE(fs::exists(data() / "new.txt"));
}

TEST_F(WorkflowRunTest, RollbackReportForms) {
  std::vector<std::string> made;
  for (const char* name : {"a/b.txt", "a/c.txt", "d.txt"}) {
    made.push_back(test::write_file(data() / name, "x").string());
  }
  RollbackScope scope;
  scope.run_outputs = {{"step0",
                        {{"dir", (data() / "a").string()},
                         {"f", made[0]},
                         {"g", "  " + made[0]},
                         {"url", "http://x/y"},
                         {"slash", "/"},
                         {"rel", "d.txt"},
                         {"outside", "/etc/hostname"}}}};
  EXPECT_EQ(rollback_workflow_partial_state({{"outputDir", data().string()}}, scope),
            json::Value({{"attempted", false},
                         {"deleted", json::Value::array()},
                         {"errors", json::Value::array()},
                         {"reason",
                          "no fileNames in inputs; cannot determine safe output "
                          "directory for rollback"}}));
  EXPECT_EQ(rollback_workflow_partial_state(
                {{"fileNames", {made[2]}}, {"outputDir", " /nowhere/x "}}, scope),
            json::Value({{"attempted", true},
                         {"deleted", json::Value::array()},
                         {"errors", json::Value::array()},
                         {"reason",
                          "could not canonicalize output dir /nowhere/x: No such file "
                          "or directory (os error 2)"}}));
  const json::Value report = rollback_workflow_partial_state({{"fileNames", {made[2]}}}, scope);
  EXPECT_EQ(report["deleted"], json::Value({made[0], (data() / "a").string()}));
  EXPECT_FALSE(fs::exists(data() / "a"));
  EXPECT_TRUE(fs::exists(made[2]));
}

TEST_F(WorkflowRunTest, ShellStepsFollowTheApprovalOfTheCall) {
  const fs::path input = test::write_file(data() / "in.wav", "in");
  const fs::path victim = test::write_file(data() / "victim", "x");
  save("- tool: t\n  run: {kind: cli, command: rm, args: ['${inputDir}/victim']}\n");
  test::TestHost host;
  json::Value args = {
      {"name", "workflow_execution"},
      {"input", {{"workflow_id", "w"}, {"inputs", {{"fileNames", {input.string()}}}}}},
      {"sessionId", "s1"}};
  auto refused = call(host, "chat_tool_execute", args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(json::parse_value(refused.error()).value()["error"],
            fmt::format("Command 'rm' requires explicit approval (destructive).\n\nAttempted:\nrm "
                        "'{}'/victim",
                        data().string()));
  EXPECT_TRUE(fs::exists(victim));
  args["trustLevel"] = "user_approved";
  auto ran = call(host, "chat_tool_execute", args);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_FALSE(fs::exists(victim));
  // The interface's own run counts as approved.
  test::write_file(victim, "x");
  ASSERT_TRUE(call(
      host, "workflow_run",
      {{"sessionId", "s1"}, {"workflowId", "w"}, {"inputs", {{"fileNames", {input.string()}}}}}));
  EXPECT_FALSE(fs::exists(victim));
}

// The assistant's run nobody approved writes its output folder in the
// project; one whose output folder lies outside is refused before any step
// runs and writes nothing.
TEST_F(WorkflowRunTest, UnapprovedRunsWriteOnlyInTheProject) {
  const fs::path input = test::write_file(data() / "in.txt", "hello\n");
  save(
      "- tool: t\n  run: {kind: cli, command: mkdir, args: ['-p', '${outputDir}/out']}\n"
      "- tool: t\n  run: {kind: cli, command: cp, args: ['${fileNames[0]}', "
      "'${outputDir}/out/copy.txt']}\n");
  const fs::path outside = tmp() / "elsewhere";
  fs::create_directories(outside);
  auto ran =
      run_workflow_all_steps(storage().string(), "s1", "w",
                             json::Value{{"fileNames", {input.string()}}}, std::nullopt, false);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_TRUE(fs::exists(data() / "out/copy.txt"));

  const json::Value away = {{"fileNames", {input.string()}}, {"outputDir", outside.string()}};
  EXPECT_EQ(run_workflow_all_steps(storage().string(), "s1", "w", away, std::nullopt, false),
            std::unexpected(fmt::format("The workflow's output folder {} lies outside the project "
                                        "folder; running it there needs the user's approval.",
                                        outside.string())));
  EXPECT_TRUE(fs::is_empty(outside));
  ASSERT_TRUE(run_workflow_all_steps(storage().string(), "s1", "w", away, std::nullopt, true));
  EXPECT_TRUE(fs::exists(outside / "out/copy.txt"));
}

// File names are data: whatever they hold, each step gets the name as one
// value and runs nothing else, in the person's runs and the assistant's.
TEST_F(WorkflowRunTest, PlaceholdersAreFilledInAsData) {
  save(
      "- tool: t\n  run: {kind: cli, command: printf, cwd: '${inputDir}', "
      "args: [\"'<%s>'\", '${fileNames[0]}', \"'${fileNames[0]}'\", '\"${fileNames[0]}\"', "
      "'x${fileNames[0]}y']}\n"
      "- tool: t\n  run:\n    kind: python\n    cwd: '${inputDir}'\n    code: |\n"
      "      import sys\n"
      "      name = ${fileNames[0]}  # ${fileNames[0]}\n"
      "      sys.stdout.write(\"<%s>\" % name + '<${fileNames[0]}>' + "
      "r\"\"\"<${fileNames[0]}>\"\"\""
      " + b'<${fileNames[0]}>'.decode() + f\"<{len(name)}>\")\n");
  const std::string names[] = {
      "notes; touch canary; #.txt",
      "report $(touch canary).txt",
      "a`touch canary`b.txt",
      "x && touch canary.txt",
      "it's \"quoted\" \\ name.txt",
      "plain name.txt",
      "x\"+__import__(\"os\").system(\"touch canary\")+\".txt",
      "x'+__import__('os').system('touch canary')+'.txt",
      "line\nbreak.txt",
  };
  test::TestHost host;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const fs::path file = test::write_file(data() / name, "in");
    const json::Value inputs = {{"fileNames", {file.string()}}};
    const std::string shell = fmt::format("<{0}><{0}><{0}><x{0}y>", file.string());
    const std::string python =
        fmt::format("<{0}><{0}><{0}><{0}><{1}>", file.string(), file.string().size());
    for (const bool approved : {true, false}) {
      auto ran =
          run_workflow_all_steps(storage().string(), "s1", "w", inputs, std::nullopt, approved);
      ASSERT_TRUE(ran) << ran.error();
      const json::Value report = json::parse_value(*ran).value();
      EXPECT_EQ(report["step_results"][0]["result"]["stdout"], shell);
      EXPECT_EQ(report["step_results"][1]["result"]["stdout"], python);
    }
    // The person's Run of one step.
    auto step =
        call(host, "workflow_run_step",
             {{"sessionId", "s1"}, {"workflowId", "w"}, {"stepIndex", 0}, {"inputs", inputs}});
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(json::parse_value(step->get<std::string>()).value()["result"]["stdout"], shell);
    EXPECT_FALSE(fs::exists(data() / "canary"));
    EXPECT_FALSE(fs::exists(data() / "canary.txt"));
    fs::remove(file);
  }
}

TEST_F(WorkflowRunTest, StepCommandChecksAndAnswer) {
  save(
      "- tool: t\n  run: {kind: cli, command: '  '}\n"
      "- tool: t\n  run: {kind: cli, command: ls, cwd: '${inputDir}'}\n"
      "- tool: t\n  run: {kind: python, code: '${nothing}'}\n"
      "- tool: t\n  output_schema: {outFile: {}}\n"
      "  run: {kind: cli, command: echo, args: ['${n}', '/x/${n}.txt']}\n"
      "- tool: ' pm '\n  run: {kind: python, code: 'print(1)'}\n");
  catalog_.set(json::Value::array(
      {test::catalog_entry("pm", {{"runVia", "python_module"}, {"envName", " "}})}));
  test::TestHost host;
  auto step = [&](json::Value args) {
    args["sessionId"] = args.value("sessionId", "s1");
    args["workflowId"] = "w";
    auto a = call(host, "workflow_run_step", std::move(args));
    return a ? a->get<std::string>() : "error: " + a.error();
  };
  EXPECT_EQ(step({{"stepIndex", -1}, {"sessionId", "nope/x"}}), "error: step_index must be >= 0");
  EXPECT_EQ(step({{"stepIndex", 0}, {"sessionId", " "}}),
            "error: session_id and workflow_id are required");
  EXPECT_EQ(step({{"stepIndex", 5}}), "error: step_index 5 out of range (workflow has 5 steps)");
  EXPECT_EQ(step({{"stepIndex", 0}}), "error: cli step requires command");
  EXPECT_EQ(step({{"stepIndex", 1}}),
            "error: Resolved working directory is empty (${inputDir} was not set). Pass "
            "\"inputs\": { \"fileNames\": [\"/absolute/path/to/input\"], \"outputDir\": "
            "\"optional/override\" } so placeholders like ${inputDir}, ${outputDir}, "
            "${fileNames[0]} resolve.");
  EXPECT_EQ(step({{"stepIndex", 2}}), "error: code is required\n\nAttempted:\n");
  // A catalog tool run through a Python module uses its model's environment.
  const std::string pip = step({{"stepIndex", 4}});
  EXPECT_TRUE(pip.starts_with("error: No app pip venv for catalog model 'pm'.")) << pip;
  EXPECT_TRUE(pip.ends_with("\n\nAttempted:\nprint(1)\n# pip_model_id: pm")) << pip;
  const std::string echoed = json::dump_compact(json::Value{
      {"execution_log",
       {{"inputs", {{"n", 7}}},
        {"resolved", {{"args", {"'7'", "/x/'7'.txt"}}, {"command", "echo"}, {"cwd", nullptr}}},
        {"substitution",
         {{"fileNames", json::Value::array()},
          {"inputDir", nullptr},
          {"outputDir", nullptr},
          {"params", {{"n", "7"}}},
          {"previous_outputs", nullptr}}}}},
      {"result", {{"exit_code", 0}, {"stdout", "7 /x/7.txt"}}},
      {"step_outputs", {{"step3", {{"outFile", "/x/7.txt"}}}}}});
  EXPECT_EQ(step({{"stepIndex", 3}, {"inputs", {{"n", 7}}}}), echoed);
  // With no catalog configured the step's program is run as it is.
  if (test::leave_catalog_unconfigured()) {
    EXPECT_EQ(step({{"stepIndex", 3}, {"inputs", {{"n", 7}}}}), echoed);
  }
}

}  // namespace
}  // namespace corvane::workflows
