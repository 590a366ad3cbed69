#include "services/workflows/authoring.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace corvane;
using namespace corvane::workflows;
namespace fs = std::filesystem;

std::string build(const std::string& input, const std::string& root,
                  std::optional<std::string> session = "s1") {
  auto r = build_workflows::run(json::parse_value(input).value(), root, session);
  return r ? *r : "error: " + r.error();
}

// One plan with `steps` (JSON text) under `id`.
std::string plan(const std::string& steps, const std::string& id = "w") {
  return fmt::format(R"({{"workflows":[{{"id":"{}","steps":{}}}]}})", id, steps);
}

TEST(WorkflowAuthoring, RefusesPlansWithTheFirstBrokenRule) {
  test::TempDir tmp;
  const std::string root = tmp.path().string();
  auto cli_args = [](const std::string& args) {
    return plan(
        fmt::format(R"([{{"tool":"cli","run":{{"kind":"cli","command":"ls","args":{}}}}}])", args));
  };
  auto python = [](const std::string& code) {
    return plan(fmt::format(R"([{{"tool":"py","run":{{"kind":"python","code":{}}}}}])", code));
  };
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      {R"({})", "missing field `workflows`"},
      {R"({"workflows":[]})", "workflows must be a non-empty array"},
      {plan("[]", "  "), "each workflow must have a non-empty id"},
      {plan("[]", " w "), "workflow ' w ' has no steps"},
      {plan(R"([{"tool":" ","run":{"kind":"cli","command":"ls"}}])"),
       "workflow 'w': step 0 needs tool"},
      {plan(R"([{"tool":"t","input_schema":"x","run":{"kind":"cli","command":"ls"}}])"),
       "workflow 'w': step 0 input_schema must be an object (use {} if empty)"},
      {plan(R"([{"tool":"t","output_schema":[],"run":{"kind":"cli","command":"ls"}}])"),
       "workflow 'w': step 0 output_schema must be an object (use {} if empty)"},
      {python(R"(" \n ")"), "workflow 'w': python step 0 needs code"},
      {python(R"("/home/me/x.py")"),
       "workflow 'w': step 0 python code must use placeholders, not hardcoded paths"},
      {python(R"j("import shutil\nshutil.rmtree('${outputDir}')")j"),
       "workflow 'w': step 0: Python code is not allowed to delete files or directories "
       "(forbidden pattern: \"shutil.rmtree\"). Use cli_exec or a workflow step with kind "
       "\"cli\" for rm/rmdir\u2014those require explicit user approval."},
      {plan(R"([{"tool":"t","run":{"kind":"cli","command":"ls"}},)"
            R"({"tool":"t","run":{"kind":"cli","command":"  "}}])"),
       "workflow 'w': cli step 1 needs command"},
      {cli_args(R"(["/tmp/a","C:/x","rel/dir","${fileNames[0]}","/Users/me/${x}","/Users/me/a"])"),
       "workflow 'w': step 0 arg[5] must use placeholders like ${fileNames[0]}, not hardcoded "
       "paths"},
      {cli_args(R"([" C:\\data"])"),
       "workflow 'w': step 0 arg[0] must use placeholders like ${fileNames[0]}, not hardcoded "
       "paths"},
      {R"({"workflows":[{"id":"w","steps":[{"tool":"t"}]}]})", "missing field `run`"},
      {R"({"workflows":[["w",null,null,null,null]]})",
       "invalid length 5, expected struct WorkflowInput with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.input, root), "error: " + c.error) << c.input;
  // Nothing was written by any refused call.
  EXPECT_FALSE(fs::exists(tmp.path() / "workflows"));

  // Code that only mentions a user path further down passes the path rule.
  EXPECT_TRUE(looks_like_hardcoded_user_path("  /Users/me/a"));
  EXPECT_FALSE(looks_like_hardcoded_user_path("import os\nopen('/Users/me/a')"));
  EXPECT_FALSE(looks_like_hardcoded_user_path("x /home/me"));
}

TEST(WorkflowAuthoring, SavesYamlAndAnswersTheResult) {
  test::TempDir tmp;
  const std::string root = tmp.path().string();
  const fs::path dir = tmp.path() / "workflows" / "s1";
  ASSERT_TRUE(files::create_dirs(dir));
  ASSERT_TRUE(files::write_atomic(dir / "Hi_there_.json", "{}"));

  const std::string input =
      R"({"workflows":[{"id":"Hi there!","label":"Greet","tags":["a"],"steps":[)"
      R"({"tool":"cli","input_schema":null,"run":{"kind":"cli","command":"echo","args":["hi"]}}]}]})";
  const std::string path = (dir / "Hi_there_.yaml").string();
  EXPECT_EQ(build(input, root, "  s1 "),
            R"({"ok":true,"saved":[{"id":"Hi there!","path":")" + path +
                R"("}],"workflows":[{"id":"Hi there!","label":"Greet","schema_version":1,)"
                R"("steps":[{"input_schema":{},"output_schema":{},"run":{"args":["hi"],)"
                R"("command":"echo","kind":"cli"},"tool":"cli"}],"tags":["a"]}]})");
  EXPECT_EQ(files::read(path).value(),
            "schema_version: 1\nid: Hi there!\nlabel: Greet\ntags:\n- a\nsteps:\n- tool: cli\n"
            "  input_schema: {}\n  output_schema: {}\n  run:\n    kind: cli\n    command: echo\n"
            "    args:\n    - hi\n");
  // The older JSON form of the same workflow is gone.
  EXPECT_FALSE(fs::exists(dir / "Hi_there_.json"));

  EXPECT_EQ(build(input, root, " "),
            "error: session_id is required to save workflow (injected by the app)");
  EXPECT_EQ(build(input, root, std::nullopt),
            "error: session_id is required to save workflow (injected by the app)");
  EXPECT_EQ(build(input, root, "a/b"), "error: invalid session id");
}

TEST(WorkflowAuthoring, FixReplacesTheWholeDocument) {
  test::TempDir tmp;
  const std::string root = tmp.path().string();
  ASSERT_TRUE(build(R"({"workflows":[{"id":"w","label":"Old","description":"D","tags":["t"],)"
                    R"("steps":[{"tool":"t","run":{"kind":"cli","command":"ls"}}]}]})",
                    root)
                  .starts_with("{\"ok\":true"));
  tools::FixWorkflowInput fix{
      .workflow_id = "w",
      .steps = json::parse_value(
                   R"([{"tool":"py","output_schema":null,"run":{"kind":"python","code":"x"}}])")
                   .value()};
  ASSERT_TRUE(fix_workflow::run(fix, root, "s1"));
  EXPECT_EQ(files::read(tmp.path() / "workflows/s1/w.yaml").value(),
            "schema_version: 1\nid: w\nsteps:\n- tool: py\n  input_schema: {}\n"
            "  output_schema: {}\n  run:\n    kind: python\n    code: x\n");
  EXPECT_EQ(fix_workflow::run(fix, root, std::nullopt).error(),
            "session_id is required to save workflow (injected by the app)");
}

}  // namespace
