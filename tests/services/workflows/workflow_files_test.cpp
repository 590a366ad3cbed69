#include "services/workflows/workflow_files.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace corvane;
using namespace corvane::workflows;
namespace fs = std::filesystem;

// Reads YAML and writes it again.
std::string rewrite(std::string_view yaml) {
  auto doc = workflow_document_from_yaml(yaml);
  if (!doc) return "error: " + doc.error();
  auto text = workflow_document_to_yaml(*doc);
  return text ? *text : "error: " + text.error();
}

TEST(WorkflowFiles, YamlIsWrittenByteForByte) {
  struct Case {
    std::string name;
    std::string in;
    std::string out;
  } cases[] = {
      {"defaults are filled and null schemas kept",
       "id: a\nsteps:\n- tool: t\n  output_schema: ~\n  run: {kind: cli, command: ls}\n",
       "schema_version: 1\nid: a\nsteps:\n- tool: t\n  input_schema: {}\n  output_schema: null\n"
       "  run:\n    kind: cli\n    command: ls\n    args: []\n"},
      {"null label dropped, plain number label quoted, other variant's keys dropped",
       "id: b\nlabel: 42\ndescription: ~\nsteps:\n- tool: py\n  label: ~\n  run:\n"
       "    code: \"print(1)\\nprint(2)\\n\"\n    command: dropped\n    kind: python\n",
       "schema_version: 1\nid: b\nlabel: '42'\nsteps:\n- tool: py\n  input_schema: {}\n"
       "  output_schema: {}\n  run:\n    kind: python\n    code: |\n      print(1)\n"
       "      print(2)\n"},
      {"texts that read as other values are quoted; an empty steps value is a list",
       "id: '007'\ntags: ['true', '42', '3.5', '0x1F', '~', '', 'false', yes, no, on, off, "
       "'-5', x]\nsteps:\n",
       "schema_version: 1\nid: '007'\ntags:\n- 'true'\n- '42'\n- '3.5'\n- '0x1F'\n- '~'\n- ''\n"
       "- 'false'\n- yes\n- no\n- on\n- off\n- '-5'\n- x\nsteps: []\n"},
      {"JSON values of ui and schemas, keys sorted",
       "id: c\nui: {z: [1, -2, 2.0, 1e16, null, true, 'no'], a: {}, m: [], '1': x}\nsteps:\n"
       "- tool: t\n  ui: {pos: 3}\n  input_schema: {properties: {out_dir: {type: string}}}\n"
       "  run: {kind: cli, command: mkdir, args: [-p, '${outputDir}'], cwd: /tmp}\n",
       "schema_version: 1\nid: c\nui:\n  '1': x\n  a: {}\n  m: []\n  z:\n  - 1\n  - -2\n  - 2.0\n"
       "  - 1e16\n  - null\n  - true\n  - no\nsteps:\n- tool: t\n  ui:\n    pos: 3\n"
       "  input_schema:\n    properties:\n      out_dir:\n        type: string\n"
       "  output_schema: {}\n  run:\n    kind: cli\n    command: mkdir\n    args:\n    - -p\n"
       "    - ${outputDir}\n    cwd: /tmp\n"},
      {"code without a final line break, tabs, accents, emoji",
       "id: d\nlabel: \"Caf\\u00e9 \\U0001F600\"\ndescription: Crème brûlée\nsteps:\n"
       "- tool: py\n  run: {kind: python, code: \"a\\nb\"}\n"
       "- tool: py\n  run: {kind: python, code: \"if x:\\n\\tgo()\\n\"}\n",
       "schema_version: 1\nid: d\nlabel: \"Café \\U0001F600\"\ndescription: Crème brûlée\n"
       "steps:\n- tool: py\n  input_schema: {}\n  output_schema: {}\n  run:\n    kind: python\n"
       "    code: |-\n      a\n      b\n- tool: py\n  input_schema: {}\n  output_schema: {}\n"
       "  run:\n    kind: python\n    code: \"if x:\\n\\tgo()\\n\"\n"},
      {"kept trailing line breaks end the text without a document end marker",
       "id: e\nsteps:\n- tool: py\n  run: {kind: python, code: \" a\\n\\n\"}\n",
       "schema_version: 1\nid: e\nsteps:\n- tool: py\n  input_schema: {}\n  output_schema: {}\n"
       "  run:\n    kind: python\n    code: |2+\n       a\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rewrite(c.in), c.out) << c.name;
    EXPECT_EQ(rewrite(c.out), c.out) << c.name;
  }
}

TEST(WorkflowFiles, LongTextsStayOnOneLineAndReadBack) {
  WorkflowDocument doc;
  doc.id = "long";
  doc.label = std::string(500, 'x');
  WorkflowStep step;
  step.tool = "py";
  step.run.value = WorkflowStepRun::Python{"import os\n\tprint( 1 ) \nend", " /tmp "};
  doc.steps.push_back(step);
  auto text = workflow_document_to_yaml(doc);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("label: " + std::string(500, 'x') + "\n"), std::string::npos);
  auto back = workflow_document_from_yaml(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(to_json(*back), to_json(doc));
}

TEST(WorkflowFiles, JsonFormListsKeysSorted) {
  auto doc = workflow_document_from_yaml(
      "schema_version: 1\nid: x\nlabel: L\ndescription: D\ntags: [t]\nui: {b: 1, a: 2}\n"
      "steps:\n- tool: t\n  label: S\n  ui: 1\n  run: {kind: cli, command: c, cwd: w}\n"
      "- tool: p\n  run: {kind: python, code: c}\n");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(json::dump_compact(to_json(*doc)),
            R"({"description":"D","id":"x","label":"L","schema_version":1,"steps":[)"
            R"({"input_schema":{},"label":"S","output_schema":{},"run":{"args":[],"command":"c",)"
            R"("cwd":"w","kind":"cli"},"tool":"t","ui":1},{"input_schema":{},"output_schema":{},)"
            R"("run":{"code":"c","kind":"python"},"tool":"p"}],"tags":["t"],"ui":{"a":2,"b":1}})");
}

TEST(WorkflowFiles, YamlReadingFaults) {
  struct Case {
    std::string in;
    std::string error;
  } cases[] = {
      {"steps: []\n", "missing field `id` at line 1 column 1"},
      {"x: 1\n", "missing field `id` at line 1 column 1"},
      {"---\n", "missing field `id` at line 2 column 1"},
      {"id: a\n", "missing field `steps` at line 1 column 1"},
      {"- id: a\n", "invalid type: sequence, expected struct WorkflowDocument at line 1 column 1"},
      {"id: a\nid: b\nsteps: []\n", "duplicate field `id` at line 2 column 1"},
      {"id: [a]\nsteps: []\n", "invalid type: sequence, expected a string at line 1 column 5"},
      {"schema_version: '1'\nid: a\nsteps: []\n",
       "invalid type: string \"1\", expected u32 at line 1 column 17"},
      {"schema_version: 4294967296\nid: a\nsteps: []\n",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {"id: a\nsteps: ~\n", "invalid type: null, expected a sequence at line 2 column 8"},
      {"id: a\nsteps: [x]\n",
       "invalid type: string \"x\", expected struct WorkflowStep at line 2 column 9"},
      {"id: a\nsteps:\n- run: {kind: cli, command: ls}\n",
       "missing field `tool` at line 3 column 3"},
      {"id: a\nsteps:\n- tool: t\n  run: {kind: Cli, command: ls}\n",
       "unknown variant `Cli`, expected `cli` or `python` at line 4 column 8"},
      {"id: a\nsteps:\n- tool: t\n  run: {command: ls}\n",
       "missing field `kind` at line 4 column 8"},
      {"id: a\nsteps:\n- tool: t\n  run: {kind: python, command: ls}\n",
       "missing field `code` at line 4 column 8"},
      {"id: a\nsteps:\n- tool: t\n  run: {kind: cli, command: 42}\n",
       "invalid type: integer `42`, expected a string at line 4 column 8"},
      {"id: a\nsteps:\n- tool: t\n  run:\n    kind: cli\n    command: ls\n    args:\n",
       "invalid type: null, expected a sequence at line 5 column 5"},
      {"id: a\nsteps:\n- tool: t\n  run: {kind: cli, kind: cli, command: ls}\n",
       "duplicate field `kind` at line 4 column 8"},
      {"id: a\nsteps: []\n---\nid: b\nsteps: []\n",
       "expected a single YAML document, found another at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto doc = workflow_document_from_yaml(c.in);
    ASSERT_FALSE(doc) << c.in;
    EXPECT_EQ(doc.error(), c.error) << c.in;
  }
  auto quoted = workflow_document_from_yaml(
      "id:\nsteps:\n- tool: t\n  run: {kind: cli, command: '42', cwd: ~}\n");
  ASSERT_TRUE(quoted) << quoted.error();
  EXPECT_EQ(quoted->id, "");
  EXPECT_EQ(quoted->steps[0].run.cli()->command, "42");
  EXPECT_FALSE(quoted->steps[0].run.cli()->cwd);
}

TEST(WorkflowFiles, JsonFormAndItsListForm) {
  const std::string object = R"({"id":"j","label":null,"steps":[{"tool":"t","input_schema":null,)"
                             R"("run":{"command":"ls","kind":"cli","args":["-l"]}}]})";
  const std::string list =
      R"([1,"j",null,null,null,null,[["t",null,null,null,{},["cli","ls",["-l"]]]]])";
  auto a = workflow_document_from_json(object);
  auto b = workflow_document_from_json(list);
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(to_json(*a), to_json(*b));
  EXPECT_EQ(workflow_document_to_yaml(*a).value(),
            "schema_version: 1\nid: j\nsteps:\n- tool: t\n  input_schema: null\n"
            "  output_schema: {}\n  run:\n    kind: cli\n    command: ls\n    args:\n    - -l\n");

  struct Case {
    std::string in;
    std::string error;
  } faults[] = {
      {R"({"id":"j"})", "missing field `steps`"},
      {R"({"id":"j","steps":null})", "invalid type: null, expected a sequence"},
      {R"({"schema_version":-1,"id":"j","steps":[]})", "invalid value: integer `-1`, expected u32"},
      {R"([1,"j"])", "invalid length 6, expected struct WorkflowDocument with 7 elements"},
      {R"({"id":"j","steps":[["t"]]})",
       "invalid length 5, expected struct WorkflowStep with 6 elements"},
      {R"({"id":"j","steps":[{"tool":"t","run":["cli"]}]})",
       "invalid length 0, expected struct variant WorkflowStepRun::Cli with 3 elements"},
      {R"({"id":"j","steps":[{"tool":"t","run":{"kind":"cli","command":"a","args":null}}]})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"j","steps":[{"tool":"t","run":{"kind":5}}]})",
       "invalid type: integer `5`, expected variant identifier"},
      {R"({"id":"j","steps":[{"tool":"t","run":"cli"}]})",
       "invalid type: string \"cli\", expected internally tagged enum WorkflowStepRun"},
      {R"({"id":"j","id":"k","steps":[]})", "duplicate field `id`"},
  };
  for (const auto& c : faults) {
    auto doc = workflow_document_from_json(c.in);
    ASSERT_FALSE(doc) << c.in;
    EXPECT_EQ(doc.error(), c.error) << c.in;
  }
}

TEST(WorkflowFiles, SanitizesWorkflowIds) {
  struct Case {
    std::string id;
    std::string result;  // the stem, or the error text
  } cases[] = {
      {" My Flow.final ", "My_Flow_final"},
      {"a.b", "a_b"},
      {"a_b", "a_b"},
      {"hi there!", "hi_there_"},
      {"café", "caf_"},
      {"\u00a0x-Y_9\u3000", "x-Y_9"},
      {"a..b", "invalid workflow id"},
      {"x/y", "invalid workflow id"},
      {"x\\y", "invalid workflow id"},
      {"  \t ", "workflow id is empty"},
  };
  for (const auto& c : cases) {
    auto stem = sanitize_workflow_id(c.id);
    EXPECT_EQ(stem ? *stem : stem.error(), c.result) << c.id;
  }
}

TEST(WorkflowFiles, SessionFoldersAndPaths) {
  const fs::path root = "/r";
  for (const char* bad : {"", "../x", "a/b", "a\\b", "a..b"}) {
    EXPECT_EQ(session_workflows_dir(root, bad).error(), "invalid session id") << bad;
  }
  EXPECT_EQ(session_workflows_dir(root, " s").value(), fs::path("/r/workflows/ s"));
  EXPECT_EQ(workflow_yaml_path(root, "s", "My Flow").value(),
            fs::path("/r/workflows/s/My_Flow.yaml"));
  EXPECT_EQ(workflow_json_path(root, "s", "x").value(), fs::path("/r/workflows/s/x.json"));
  // The workflow id is judged before the session id.
  EXPECT_EQ(workflow_yaml_path(root, "", "x/y").error(), "invalid workflow id");
  EXPECT_EQ(workflow_json_path(root, "", "x").error(), "invalid session id");
}

TEST(WorkflowFiles, LoadsTheStoredFile) {
  test::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path dir = root / "workflows" / "s1";
  ASSERT_TRUE(files::create_dirs(dir));
  auto put = [&](const std::string& name, std::string_view text) {
    ASSERT_TRUE(files::write_atomic(dir / name, text));
  };
  put("both.yaml", "id: from-yaml\nsteps: []\n");
  put("both.json", R"({"id":"from-json","steps":[]})");
  put("legacy.json",
      R"({"id":"other-id","steps":[{"tool":"t","run":{"kind":"python","code":"x"}}]})");
  put("only.yml", "id: only\nsteps: []\n");
  put("bad.json", "id: yaml-in-json\nsteps: []\n");

  EXPECT_EQ(load_workflow_document(root, "s1", "both").value().id, "from-yaml");
  auto legacy = load_workflow_document(root, "s1", " legacy ");
  ASSERT_TRUE(legacy) << legacy.error();
  EXPECT_EQ(legacy->id, "other-id");
  EXPECT_EQ(legacy->steps.at(0).run.python()->code, "x");
  EXPECT_EQ(load_workflow_document(root, "s1", "only").error(),
            "workflow not found: expected " + (dir / "only.yaml").string() + " or " +
                (dir / "only.json").string());
  EXPECT_TRUE(load_workflow_document(root, "s1", "bad")
                  .error()
                  .starts_with("parse workflow " + (dir / "bad.json").string() + ": "));
  EXPECT_EQ(load_workflow_document(root, "s1", "a/b").error(), "invalid workflow id");
}

}  // namespace
