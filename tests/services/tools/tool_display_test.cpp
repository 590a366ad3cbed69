/*
 * Checks the two texts made from a tool's name and JSON input: a one-line display and a prose
 * explanation. Two tests call the formatters directly over tables of name, input and expected
 * text; the other two go through TestHost by command name, which also covers argument parsing and
 * errors. Input of the wrong shape falls back to the tool's name or a general sentence, but with
 * forApproval set it fails the call. The explanations also depend on what the sandbox's catalog
 * holds at that moment.
 */
#include "services/tools/tool_display.hpp"

#include "services/tools/tools_fixture.hpp"
#include "services/workflows/authoring.hpp"
#include "support/test_host.hpp"

#include <gtest/gtest.h>

namespace corvane::tools {
namespace {

// The workflow tools' inputs are read with the readers the workflow code registers.
class ToolDisplayTest : public test::ToolsSandbox {
 protected:
  // This override replaces the sandbox's own SetUp, so that one has to be called by hand; without
  // it the temporary folder and TMPDIR would not be prepared.
  void SetUp() override {
    test::ToolsSandbox::SetUp();
    workflows::register_authoring_tools();
  }
};

TEST_F(ToolDisplayTest, DisplayLines) {
  // A step that reads correctly. The fix_workflow row with `{1}` in its place loses even the
  // workflow id from its line, because one bad step makes the whole input unreadable.
  const json::Value step = {{"tool", "t"}, {"run", {{"kind", "cli"}, {"command", "ls"}}}};
  // The rows fix the edge cases. Two lines of code are joined by a space, while three are replaced
  // by their count; a final newline adds no line, so "a\r\nb\n" counts as two. A given interpreter
  // wins over pip_model_id. Step counts are summed over workflows: 1 + 2 gives 3.
  struct Case {
    std::string name;
    json::Value input;
    std::string want;
  } cases[] = {
      {"cli_exec", {{"command", "  ffmpeg  "}, {"args", {"-i"}}}, "ffmpeg -i"},
      {"cli_exec", {{"command", " ls "}}, "ls"},
      // The line the runner builds: the program word, the rest, the arguments.
      {"cli_exec", {{"command", "ls   -la;  echo x"}, {"args", {"a b"}}}, "ls -la;  echo x a b"},
      {"cli_exec", {{"command", " "}}, "cli_exec"},
      {"cli_exec", 5, "cli_exec"},
      {"skill_read", {{"skill_path", " a/b "}}, "skill_read a/b"},
      {"skill_read", {{"skill_path", 3}}, "skill_read"},
      {"python_exec", {{"code", "a\r\nb\nc"}}, "python3 (3 lines)"},
      {"python_exec", {{"code", " print(1) "}}, "python3 print(1)"},
      {"python_exec", {{"code", "a\r\nb\n"}}, "python3 a b"},
      {"python_exec",
       {{"code", "x"}, {"pip_model_id", " m "}},
       "pip_model_id=m (install model from app first) x"},
      {"python_exec",
       {{"code", "x"}, {"interpreter", "/usr/bin/py"}, {"pip_model_id", "m"}},
       "/usr/bin/py x"},
      {"python_exec", {{"code", " "}}, "python_exec"},
      {"fix_workflow",
       {{"workflow_id", " "}, {"steps", {step, step}}},
       "fix_workflow [] (2 steps)"},
      {"fix_workflow", {{"workflow_id", "w"}, {"steps", {1}}}, "fix_workflow"},
      {"models_checker", 1, "models_checker"},
      {"build_workflows",
       {{"workflows", {{{"id", "a"}, {"steps", {step}}}, {{"id", "b"}, {"steps", {step, step}}}}}},
       "build_workflows (2 workflows, 3 steps)"},
      {"build_workflows", {{"workflows", 1}}, "build_workflows"},
      {"workflow_execution", {{"workflow_id", " w "}}, "workflow_execution [w] full run"},
      {"workflow_execution", {{"inputs", {}}}, "workflow_execution"},
      {"Cli_exec", 1, "Cli_exec"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_tool_command_display(c.name, c.input), c.want) << c.name << c.input.dump();
  }
}

TEST_F(ToolDisplayTest, Explanations) {
  // The entry is found through binaryName, which equals the first word of `ffmpeg -i x`. Its name
  // and subtitle are padded with spaces to show that both are trimmed before they enter the
  // sentence.
  catalog_.set(json::Value::array({[] {
    auto e = test::catalog_entry("ff", {{"binaryName", "ffmpeg"}});
    e["modelName"] = " FFmpeg ";
    e["subTitle"] = " Converts media ";
    return e;
  }()}));
  const std::string tail =
      "Runs on your computer only. It may read or change files you pointed at. Nothing will be "
      "installed.";
  // A summary_for_user takes the place of the "Use ..." sentence, and the working folder and the
  // tail follow it. Empty lists are written json::Value::array(), since bare braces would not
  // build an array, and an empty list still reads where the number 1 does not.
  struct Case {
    std::string name;
    json::Value input;
    std::string want;
  } cases[] = {
      {"cli_exec", {{"command", "ffmpeg -i x"}}, "Use **FFmpeg** — Converts media. " + tail},
      {"cli_exec",
       {{"command", "ls"}, {"summary_for_user", " List. "}, {"cwd", " /w "}},
       "List. Working folder: `/w`. " + tail},
      {"cli_exec",
       {{"command", "ls -l"}},
       "Use **ls** on your computer (you can review details before approving). " + tail},
      {"cli_exec", {{"command", ""}}, "A tool will run on your computer after you approve it."},
      {"skill_read",
       {{"skill_path", " s "}},
       "Load written guidance for `s` from the chat server (read-only, no commands run)."},
      {"skill_read",
       {{"skill_path", 1}},
       "Load extra guidance for this task from the chat server (read-only)."},
      {"python_exec",
       {{"code", "x"}, {"interpreter", "/p"}, {"pip_model_id", "m"}, {"cwd", "/w"}},
       "Run a **small batch step** on your computer—one approval runs everything in this step. "
       "Uses the helper installed from your Models list. Working folder: `/w`. Runs on your "
       "computer only. Nothing will be installed."},
      {"python_exec",
       {{"code", "x"}, {"interpreter", "/p"}, {"summary_for_user", "S"}},
       "S Uses the custom program location you chose. Runs on your computer only. Nothing will "
       "be installed."},
      {"python_exec", 1, "A small automated step will run on your computer after you approve it."},
      {"fix_workflow",
       {{"workflow_id", " w "}, {"steps", json::Value::array()}},
       "Replace **workflow `w`** with a **revised** plan (**0** steps)."},
      {"fix_workflow", 1, "Update a saved workflow."},
      {"models_checker",
       {{"model_ids", {"a", ""}}},
       "Check whether these catalog tools are still missing on your machine: a, . This does not "
       "install or modify anything."},
      {"models_checker",
       {{"model_ids", json::Value::array()}},
       "Check whether required tools are installed on your machine (this does not change "
       "anything)."},
      {"build_workflows",
       {{"workflows", json::Value::array()}},
       "Save **0** workflow(s) with **0** total step(s) as workflow.yaml under this chat session. "
       "Run them from the app workflow panel."},
      {"build_workflows", 1,
       "Save a step-by-step plan for your task so you can run each part with approval."},
      {"workflow_execution",
       {{"workflow_id", "w"}},
       "Run **workflow `w`** — **all steps** in one run. On failure, partial filesystem changes "
       "under the output folder are rolled back."},
      {"workflow_execution", 1, "Run the whole workflow at once."},
      {"other", 1, "Run an internal tool action."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_tool_explanation(c.name, c.input), c.want) << c.name << c.input.dump();
  }
  // Replaced after the loop, because the table's first row needs the entry. Without it, ffmpeg is
  // named by its command word just as `ls` was, so an unusable catalog costs the friendly name but
  // not the explanation.
  catalog_.set(json::Value::array(), 500);
  EXPECT_EQ(format_tool_explanation("cli_exec", {{"command", "ffmpeg"}}),
            "Use **ffmpeg** on your computer (you can review details before approving). " + tail);
}

TEST_F(ToolDisplayTest, CommandsAnswerStrings) {
  test::TestHost host;
  EXPECT_EQ(host.call_json("chat_tool_format_display", R"({"name":"x","input":null})").value(),
            "x");
  EXPECT_EQ(host.call_json("chat_tool_format_explanation", R"({"name":"x","input":1})").value(),
            "Run an internal tool action.");
  // Leaving `input` out is an error, unlike the explicit null above, which counts as given and
  // falls back to the name.
  EXPECT_FALSE(host.call_json("chat_tool_format_display", R"({"name":"x"})"));
}

// Offered for approval, a line is made from an input the tool reads, or the call fails: the
// tool's name never stands in for what would run.
TEST_F(ToolDisplayTest, ApprovalLineOnlyFromAnInputThatReads) {
  test::TestHost host;
  // The input is spliced in as raw JSON, so a row can pass a value of any type. The doubled braces
  // are fmt's way of writing literal ones.
  const auto line = [&](std::string_view name, std::string_view input) {
    return host.call_json(
        "chat_tool_format_display",
        fmt::format(R"({{"name":"{}","input":{},"forApproval":true}})", name, input));
  };
  EXPECT_EQ(line("cli_exec", R"({"command":"ls","args":["-la"]})").value(), "ls -la");
  // An empty object reads for this tool, so here the bare name is a real answer and not a
  // fallback.
  EXPECT_EQ(line("models_checker", "{}").value(), "models_checker");
  // Most rows hold a usable command or code beside one field of the wrong type, and the call must
  // still fail instead of showing the part that reads. The blank command has the right type but
  // leaves nothing to run. The python_exec row needs the `j` delimiter because its text contains
  // `)"`, which would end a plain raw string.
  for (const auto& [name, input] : std::vector<std::pair<std::string, std::string>>{
           {"cli_exec", R"({"command":"ls","summary_for_user":42})"},
           {"cli_exec", R"({"command":"ls","summary_for_user":{"a":1}})"},
           {"cli_exec", R"({"command":"ls","args":"-la"})"},
           {"cli_exec", R"({"command":" "})"},
           {"python_exec", R"j({"code":"print(1)","cwd":7})j"},
           {"workflow_execution", R"({"workflow_id":3})"},
       }) {
    auto got = line(name, input);
    ASSERT_FALSE(got) << name << input;
    EXPECT_EQ(got.error(), fmt::format("The {} input does not read.", name));
    // The label elsewhere still names the tool.
    EXPECT_EQ(host.call_json("chat_tool_format_display",
                             fmt::format(R"({{"name":"{}","input":{}}})", name, input))
                  .value(),
              name);
  }
}

}  // namespace
}  // namespace corvane::tools
