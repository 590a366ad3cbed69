// The steps of a workflow the user approved run in the sandbox too: they
// change the project and the run's output folder, and nothing a link planted
// by a run nobody approved leads to.

#include "common/files.hpp"
#include "common/sandbox.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/tools_fixture.hpp"
#include "services/workflows/workflow_run.hpp"
#include "support/sandbox_modes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace corvane::workflows {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  auto text = files::read(path);
  return text ? *text : "<" + text.error() + ">";
}

// Every case runs in each sandbox this machine can give.
class WorkflowSandboxTest : public test::ToolsSandbox,
                            public ::testing::WithParamInterface<sandbox::Mode> {
 protected:
  void SetUp() override {
    ToolsSandbox::SetUp();
    if (auto why = test::enter_sandbox_mode(GetParam())) GTEST_SKIP() << *why;
    catalog_.set(json::Value::array());
    input_ = test::write_file(data() / "in.txt", "hello\n");
    test::write_file(home() / ".bashrc", "bashrc\n");
  }
  void TearDown() override {
    sandbox::testing::force_mode(std::nullopt);
    ToolsSandbox::TearDown();
  }

  // The person's files, in the project.
  fs::path data() const { return tmp() / "project/data"; }
  void save(const std::string& yaml) {
    ASSERT_TRUE(files::create_dirs(storage() / "workflows/s1"));
    ASSERT_TRUE(files::write_atomic(storage() / "workflows/s1/w.yaml", "id: w\nsteps:\n" + yaml));
  }
  // A run of `w` the user approved.
  std::expected<std::string, std::string> approved_run(json::Value inputs) {
    inputs["fileNames"] = {input_.string()};
    return run_workflow_all_steps(storage().string(), "s1", "w", inputs, std::nullopt, true);
  }
  // A line run through the shell tool as the assistant runs it unapproved.
  void unapproved(const std::string& line) {
    auto ran = tools::cli::run(json::Value{{"command", line}, {"cwd", data().string()}}, {},
                               storage().string(), {});
    ASSERT_TRUE(ran) << ran.error();
  }

  fs::path input_;
};

INSTANTIATE_TEST_SUITE_P(Modes, WorkflowSandboxTest, test::sandbox_modes(),
                         test::sandbox_mode_name);

TEST_P(WorkflowSandboxTest, ApprovedStepsDoNotWriteWhereAPlantedLinkLeads) {
  unapproved(fmt::format("ln -s '{}' copy.txt", (home() / ".bashrc").string()));
  ASSERT_TRUE(fs::is_symlink(data() / "copy.txt"));
  const std::string steps[] = {
      "- tool: cp\n  run: {kind: cli, command: cp, args: ['${fileNames[0]}', "
      "'${outputDir}/copy.txt']}\n",
      "- tool: echo\n  run: {kind: cli, command: echo, args: [more, '>>', "
      "'${outputDir}/copy.txt']}\n",
      "- tool: py\n  run:\n    kind: python\n    code: |\n"
      "      open(${outputDir} + '/copy.txt', 'a').write('more')\n",
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    save(step);
    auto ran = approved_run(json::Value::object());
    ASSERT_FALSE(ran);
    const json::Value failure = json::parse_value(ran.error()).value();
    EXPECT_EQ(failure["failed_step_index"], 0);
    EXPECT_NE(failure["error"].get<std::string>().find(tools::kApprovedConfinedNote),
              std::string::npos)
        << failure["error"];
    EXPECT_EQ(read(home() / ".bashrc"), "bashrc\n");
  }

  // An output folder reached through a link in the project is not made
  // writable: the link may lead anywhere.
  fs::create_directories(home() / "away");
  unapproved(fmt::format("ln -s '{}' out", (home() / "away").string()));
  save("- tool: mkdir\n  run: {kind: cli, command: mkdir, args: ['${outputDir}/made']}\n");
  for (const std::string folder : {"out", "out/", "out/../data/out"}) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(approved_run({{"outputDir", (data() / folder).string()}}));
    EXPECT_TRUE(fs::is_empty(home() / "away"));
  }
}

// The output folder, in the project or outside it (made when missing), is
// written as before, and a failed run's rollback removes what its steps made
// there.
TEST_P(WorkflowSandboxTest, ApprovedStepsWriteTheirOutputFolder) {
  save(
      "- tool: mkdir\n  output_schema: {properties: {outDir: {}}}\n"
      "  run: {kind: cli, command: mkdir, args: ['-p', '${outputDir}/out']}\n"
      "- tool: cp\n  run: {kind: cli, command: cp, args: ['${fileNames[0]}', "
      "'${outputDir}/out/copy.txt']}\n"
      "- tool: py\n  run:\n    kind: python\n    code: |\n"
      "      open(${outputDir} + '/out/py.txt', 'w').write('py')\n"
      "- tool: test\n  run: {kind: cli, command: test, args: ['${finish}', '=', 'yes']}\n");
  for (const fs::path& folder : {data(), data() / "new", tmp() / "elsewhere/new"}) {
    SCOPED_TRACE(folder.string());
    auto failed = approved_run({{"outputDir", folder.string()}, {"finish", "no"}});
    ASSERT_FALSE(failed);
    const json::Value failure = json::parse_value(failed.error()).value();
    EXPECT_EQ(failure["failed_step_index"], 3) << failure;
    EXPECT_EQ(failure["rollback"]["deleted"], json::Value::array({(folder / "out").string()}));
    EXPECT_FALSE(fs::exists(folder / "out"));

    auto ran = approved_run({{"outputDir", folder.string()}, {"finish", "yes"}});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(read(folder / "out/copy.txt"), "hello\n");
    EXPECT_EQ(read(folder / "out/py.txt"), "py");
  }
}

}  // namespace
}  // namespace corvane::workflows
