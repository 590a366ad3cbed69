// The agent tools through the headless command driver, as a real child
// process: events and answers as the driver prints them.
#include "services/tools/tools_fixture.hpp"
#include "support/invoke_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::tools {
namespace {

namespace fs = std::filesystem;

// Each call starts a driver process of its own, so calls share only what lies on disk.
class ToolsInvokeTest : public test::ToolsSandbox {
 protected:
  // Runs `chat_tool_execute` with `args` (storagePath added) and answers the
  // printed lines.
  std::vector<std::string> invoke(json::Value args) {
    args["storagePath"] = storage().string();
    return test::output_lines(
        test::run_invoke({"chat_tool_execute", json::dump_compact(args)}, tmp().string())
            .stdout_bytes);
  }
};

TEST_F(ToolsInvokeTest, CliExecStreamsThenAnswers) {
  auto lines = invoke({{"name", "cli_exec"},
                       {"input", {{"command", "printf ' out\\n'; printf err >&2"}}},
                       {"runId", "r1"}});
  ASSERT_EQ(lines.size(), 3u);
  // The answer is itself a JSON string that holds JSON, hence the escaped quotes. Its output is
  // trimmed, while the event below keeps the space and newline of " out\n".
  EXPECT_EQ(lines[2], R"(OK "{\"exit_code\":0,\"stderr\":\"err\",\"stdout\":\"out\"}")");
  // The two streams are separate, so either event may be printed first. Sorting only these two
  // lines fixes their order and leaves the answer last.
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines[0], R"(EVENT tool:cli-output {"chunk":" out\n","runId":"r1","stream":"stdout"})");
  EXPECT_EQ(lines[1], R"(EVENT tool:cli-output {"chunk":"err","runId":"r1","stream":"stderr"})");
}

// Plain `rm` is refused by name, and a heredoc because its line cannot be checked. Python code
// that deletes is refused even with "user_approved", so approval does not lift that rule.
TEST_F(ToolsInvokeTest, DeletionNeedsApprovalAndPythonNeverDeletes) {
  const fs::path victim = test::write_file(tmp() / "victim.txt", "keep");
  EXPECT_EQ(
      invoke({{"name", "cli_exec"}, {"input", {{"command", "rm victim.txt"}}}}),
      std::vector<std::string>{R"(ERR "Command 'rm' requires explicit approval (destructive).")"});
  EXPECT_EQ(
      invoke({{"name", "cli_exec"}, {"input", {{"command", "cat <<EOF\nrm victim.txt\nEOF"}}}}),
      std::vector<std::string>{
          R"(ERR "Command line cannot be checked safely; it requires explicit approval.")"});
  EXPECT_EQ(invoke({{"name", "python_exec"},
                    {"input", {{"code", "import os\nos.remove('victim.txt')"}}},
                    {"trustLevel", "user_approved"}}),
            std::vector<std::string>{
                "ERR \"Python code is not allowed to delete files or directories (forbidden "
                "pattern: \\\"os.remove(\\\"). Use cli_exec or a workflow step with kind "
                "\\\"cli\\\" for rm/rmdir\u2014those require explicit user approval.\""});
  // One check at the end covers all three attempts.
  EXPECT_TRUE(fs::exists(victim));
}

TEST_F(ToolsInvokeTest, PythonExitCodeAndNoScriptLeft) {
  // A script that exits with 3 still gives an OK answer: the exit code is part of the result, not
  // a failure of the command.
  EXPECT_EQ(invoke({{"name", "python_exec"},
                    {"input", {{"code", "import sys\nprint('done')\nsys.exit(3)"}}}}),
            std::vector<std::string>{R"(OK "{\"exit_code\":3,\"stdout\":\"done\"}")"});
  // The run's own temporary folder went with it.
  EXPECT_TRUE(run_folders_left().empty());
}

}  // namespace
}  // namespace corvane::tools
