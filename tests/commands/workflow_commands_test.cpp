// The workflow library commands, and the authoring tools behind
// chat_tool_execute, through the router and through the headless driver.
#include "common/files.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// Creates the parent folders first, because write_atomic fails in a folder that does not exist. A
// failed ASSERT here returns from this helper alone, so the calling test is marked as failed but
// carries on.
void put(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(files::create_dirs(path.parent_path()));
  ASSERT_TRUE(files::write_atomic(path, text));
}

// Sets the modification time of `path` to `seconds` since the epoch plus `nanos`.
void touch(const fs::path& path, time_t seconds, long nanos = 0) {
  // The first entry is the access time and the second the modification time. With flags of 0 a
  // symbolic link is followed, so this cannot be used on a dangling one.
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Folds success and failure into one string, so that a single comparison covers both and a failed
// check prints the error text.
std::string answer_text(const commands::Answer& a) {
  return a ? json::dump_compact(*a) : "error: " + a.error();
}

// Checks which files become rows, where the row's fields come from and how rows are sorted. The
// b.yml, broken.yaml and notes.txt files have no row in the expected answer.
TEST(WorkflowCommands, ListsEveryLoadableWorkflowInOrder) {
  test::TempDir tmp;
  test::TestHost host;
  const std::string args = fmt::format(R"({{"storagePath":"{}"}})", tmp.path().string());
  // A storage folder without any workflows folder gives an empty list, not an error.
  EXPECT_EQ(answer_text(host.call_json("workflow_list", args)), "[]");

  const fs::path s1 = tmp.path() / "workflows" / "s1";
  const fs::path s2 = tmp.path() / "workflows" / "s2";
  // The stem a exists as YAML and as JSON. The expected row has label A and one step, so the YAML
  // is the one read, and the id a-json never shows up.
  put(s1 / "a.yaml",
      "id: a\nlabel: A\ntags: [x]\nsteps:\n- tool: t\n  run: {kind: cli, command: ls}\n");
  put(s1 / "a.json", R"({"id":"a-json","steps":[]})");
  put(s1 / "b.yml", "id: b\nsteps: []\n");
  // The stem and the stored id differ on purpose: the row must carry the id from the file's text,
  // not the file name.
  put(s1 / "renamed.yaml", "id: stored id\ndescription: D\nsteps: []\n");
  // The bracket is never closed, so this does not parse. The file must drop out without failing
  // the whole list.
  put(s1 / "broken.yaml", "id: [\n");
  put(s1 / "notes.txt", "x");
  put(s2 / "old.json", R"({"id":"old","steps":[]})");
  put(s2 / "z.json", R"({"id":"z","steps":[]})");
  put(s2 / "y.json", R"({"id":"y","steps":[]})");
  // Stems whose chosen file has no readable time: a dangling .yml beside the JSON.
  fs::create_symlink("missing", s2 / "z.yml");
  fs::create_symlink("missing", s2 / "y.yml");
  // The half second is printed as .500, while a time on a whole second, as for renamed.yaml, is
  // printed with no fraction.
  touch(s1 / "a.yaml", 1704164645, 500000000);  // 2024-01-02T03:04:05.5Z
  touch(s1 / "a.json", 1600000000);
  touch(s1 / "renamed.yaml", 1704164646);
  touch(s2 / "old.json", 1000000000);

  // Rows without a time come first, with y before z although z was written first. The rest run
  // from newest to oldest across sessions: 1704164646, then 1704164645.5, then 1000000000. That is
  // why s2 appears at both ends with s1 in between.
  EXPECT_EQ(answer_text(host.call_json("workflow_list", args)),
            R"([{"session_id":"s2","workflow_id":"y","label":null,"description":null,"tags":null,)"
            R"("step_count":0,"modified_at":null},)"
            R"({"session_id":"s2","workflow_id":"z","label":null,"description":null,"tags":null,)"
            R"("step_count":0,"modified_at":null},)"
            R"({"session_id":"s1","workflow_id":"stored id","label":null,"description":"D",)"
            R"("tags":null,"step_count":0,"modified_at":"2024-01-02T03:04:06+00:00"},)"
            R"({"session_id":"s1","workflow_id":"a","label":"A","description":null,"tags":["x"],)"
            R"("step_count":1,"modified_at":"2024-01-02T03:04:05.500+00:00"},)"
            R"({"session_id":"s2","workflow_id":"old","label":null,"description":null,)"
            R"("tags":null,"step_count":0,"modified_at":"2001-09-09T01:46:40+00:00"}])");
}

// Covers how a step's summary is chosen: a label that is not blank wins, otherwise a cli step
// shows its command and arguments and a python step its number of lines.
TEST(WorkflowCommands, GetShowsOneLinePerStep) {
  test::TempDir tmp;
  test::TestHost host;
  // The python steps are the edge cases for counting: "a\nb\nc" is 3 lines, "x\n" is 1 because the
  // final newline starts no new line, and empty code is 0. The label of one blank counts as no
  // label. The digest expected below covers these exact bytes, so any change to this text needs a
  // new digest.
  put(tmp.path() / "workflows/s1/w.yaml",
      "id: w\nui: {b: 1, a: 2}\nsteps:\n"
      "- tool: shell\n  run: {kind: cli, command: ls}\n"
      "- tool: shell\n  ui: {x: 1}\n  run: {kind: cli, command: cp, args: [a, b]}\n"
      "- tool: py\n  run: {kind: python, code: \"a\\nb\\nc\"}\n"
      "- tool: py\n  label: '  Render  '\n  run: {kind: python, code: x}\n"
      "- tool: py\n  label: ' '\n  run: {kind: python, code: \"x\\n\"}\n"
      "- tool: py\n  run: {kind: python, code: ''}\n");
  // The values are pasted into the JSON unescaped, so a session or id with quotes or backslashes
  // would break the request.
  auto get = [&](const std::string& session, const std::string& id) {
    return answer_text(host.call_json(
        "workflow_get", fmt::format(R"({{"storagePath":"{}","sessionId":"{}","workflowId":"{}"}})",
                                    tmp.path().string(), session, id)));
  };
  // Blanks around both ids are trimmed before the lookup. The keys of ui come back sorted, a
  // before b, and a cli step stored without args is answered with an empty list.
  EXPECT_EQ(get(" s1 ", " w "),
            R"({"id":"w","label":null,"description":null,"tags":null,"ui":{"a":2,"b":1},"steps":[)"
            R"({"tool":"shell","run_kind":"cli","summary":"shell: ls","ui":null,)"
            R"("run":{"args":[],"command":"ls","kind":"cli"}},)"
            R"({"tool":"shell","run_kind":"cli","summary":"shell: cp a b","ui":{"x":1},)"
            R"("run":{"args":["a","b"],"command":"cp","kind":"cli"}},)"
            R"({"tool":"py","run_kind":"python","summary":"py: 3 lines","ui":null,)"
            R"("run":{"code":"a\nb\nc","kind":"python"}},)"
            R"({"tool":"py","run_kind":"python","summary":"Render","ui":null,)"
            R"("run":{"code":"x","kind":"python"}},)"
            R"({"tool":"py","run_kind":"python","summary":"py: 1 lines","ui":null,)"
            R"("run":{"code":"x\n","kind":"python"}},)"
            R"({"tool":"py","run_kind":"python","summary":"py: 0 lines","ui":null,)"
            R"("run":{"code":"","kind":"python"}}],)"
            // SHA-256 of the file's bytes.
            R"("digest":"5c61bc2252fcaa2c6db595bc597ba6afd6ecb99980e70a68e051996e0aea35ec"})");
  // An id made of blanks is empty after trimming and is reported as missing, not as unknown.
  EXPECT_EQ(get("s1", "  "), "error: session_id and workflow_id are required");
  const fs::path dir = tmp.path() / "workflows" / "s1";
  // The message names the .yaml and .json paths; .yml is not among them.
  EXPECT_EQ(get("s1", "nope"),
            fmt::format("error: workflow not found: expected {} or {}",
                        (dir / "nope.yaml").string(), (dir / "nope.json").string()));
  // Two dots would lead out of the workflows folder, so the session id is refused as invalid and
  // not merely reported as not found.
  EXPECT_EQ(get("..", "w"), "error: invalid session id");
}

TEST(WorkflowCommands, DeleteRemovesEveryStoredForm) {
  test::TempDir tmp;
  test::TestHost host;
  const fs::path dir = tmp.path() / "workflows" / "s1";
  put(dir / "a.yaml", "id: a\nsteps: []\n");
  // This JSON holds no id, so the delete can match it by file name alone.
  put(dir / "a.json", "{}");
  put(dir / "b.yml", "id: b\nsteps: []\n");
  // Answers the router's reply for a delete in session s1, with the id pasted in unescaped.
  auto del = [&](const std::string& id) {
    return answer_text(
        host.call_json("workflow_delete",
                       fmt::format(R"({{"storagePath":"{}","sessionId":"s1","workflowId":"{}"}})",
                                   tmp.path().string(), id)));
  };
  // One call has to remove both files. If the JSON stayed behind, the workflow could come back
  // from it once the YAML was gone.
  EXPECT_EQ(del(" a "), "null");
  EXPECT_FALSE(fs::exists(dir / "a.yaml"));
  EXPECT_FALSE(fs::exists(dir / "a.json"));
  // Deleting the same id again is an error, not a silent success. The message lists .yml too, the
  // form the next delete removes.
  EXPECT_EQ(del("a"),
            "error: workflow not found: no .yaml/.yml/.json for id a under " + dir.string());
  EXPECT_EQ(del("b"), "null");
  EXPECT_FALSE(fs::exists(dir / "b.yml"));
  EXPECT_EQ(del(" "), "error: session_id and workflow_id are required");
  // A slash would make the id a path of its own, so it is refused before anything is looked up.
  EXPECT_EQ(del("x/y"), "error: invalid workflow id");
}

TEST(WorkflowCommands, ToolDispatchReachesTheAuthoringTools) {
  test::TempDir tmp;
  test::TestHost host;
  // The input is pasted in as raw JSON. The extra text lands just before the closing brace, so it
  // must be empty or begin with a comma.
  auto tool = [&](const std::string& name, const std::string& input, const std::string& extra) {
    return answer_text(host.call_json(
        "chat_tool_execute", fmt::format(R"({{"name":"{}","input":{},"storagePath":"{}"{}}})", name,
                                         input, tmp.path().string(), extra)));
  };
  // None of the first three calls has a session id, yet each fails differently. This fixes the
  // order of the checks: the workflow id, then the shape of the steps, then the session.
  EXPECT_EQ(tool("fix_workflow", R"({"workflow_id":" ","steps":[]})", ""),
            "error: workflow_id is required");
  EXPECT_EQ(tool("fix_workflow", R"({"workflow_id":"w","steps":[{"tool":"t"}]})", ""),
            "error: missing field `run`");
  EXPECT_EQ(
      tool("fix_workflow",
           R"({"workflow_id":"w","steps":[{"tool":"t","run":{"kind":"cli","command":"ls"}}]})", ""),
      "error: session_id is required to save workflow (injected by the app)");
  // The tool answers with a string that itself holds JSON, so dumping it escapes the inner quotes.
  // The padded session id must end up as the folder s1.
  const std::string saved = tool(
      "fix_workflow",
      R"({"workflow_id":"w","label":"L","steps":[{"tool":"t","run":{"kind":"cli","command":"ls"}}]})",
      R"(,"sessionId":" s1 ")");
  EXPECT_TRUE(saved.starts_with(R"("{\"ok\":true,\"saved\":[{\"id\":\"w\")")) << saved;
  // The saved file spells out what the request left out: the schema version, both empty schemas
  // and the empty args list.
  EXPECT_EQ(files::read(tmp.path() / "workflows/s1/w.yaml").value(),
            "schema_version: 1\nid: w\nlabel: L\nsteps:\n- tool: t\n  input_schema: {}\n"
            "  output_schema: {}\n  run:\n    kind: cli\n    command: ls\n    args: []\n");
  // The inputs are valid JSON but an array, which is refused because inputs are looked up by name.
  EXPECT_EQ(
      tool("workflow_execution", R"({"workflow_id":"w","inputs":[]})", R"(,"sessionId":"s1")"),
      "error: inputs must be a JSON object");
}

// Runs `corvane-invoke name args` and answers its output.
std::string invoke(const std::string& name, const std::string& args) {
  // Passes on standard output alone, so callers judge success by the leading OK.
  return test::run_invoke({name, args}).stdout_bytes;
}

// Each call names the same storage folder, so what one run of the driver saves is what the next
// must find there.
TEST(WorkflowCommands, BuildListGetDeleteThroughTheDriver) {
  test::TempDir tmp;
  const std::string root = tmp.path().string();
  // The input holds values that are easily damaged on the way to YAML: an id with a space, a tag
  // that reads as a boolean, a ${...} placeholder and code of several lines.
  const std::string input =
      R"({"workflows":[{"id":"Resize images","description":"Two steps","tags":["false"],"steps":[)"
      R"({"tool":"cli","label":"Make folder","run":{"kind":"cli","command":"mkdir",)"
      R"("args":["-p","${outputDir}"]}},)"
      R"({"tool":"python","output_schema":{"properties":{"out_file":{"type":"string"}}},)"
      R"("run":{"kind":"python","code":"import sys\nprint(sys.argv)\n"}}]}]})";
  const std::string built = invoke(
      "chat_tool_execute",
      fmt::format(R"({{"name":"build_workflows","input":{},"storagePath":"{}","sessionId":"s1"}})",
                  input, root));
  ASSERT_TRUE(built.starts_with("OK \"")) << built;
  // The space in the id becomes an underscore in the file name, while the stored id keeps its
  // space.
  const fs::path yaml = tmp.path() / "workflows/s1/Resize_images.yaml";
  // Skips the three characters of "OK " and parses the rest, which is a JSON string. Its content
  // is the tool's own JSON, compared below as text.
  const std::string result = json::parse_value(built.substr(3)).value().get<std::string>();
  EXPECT_TRUE(result.starts_with(R"({"ok":true,"saved":[{"id":"Resize images","path":")" +
                                 yaml.string() + R"("}],"workflows":[{"description":"Two steps",)"))
      << result;
  // The tag is quoted so that it reads back as the string false and not as a boolean. The code is
  // written as a literal block, which keeps its line breaks and the one at the end.
  EXPECT_EQ(files::read(yaml).value(),
            "schema_version: 1\n"
            "id: Resize images\n"
            "description: Two steps\n"
            "tags:\n"
            "- 'false'\n"
            "steps:\n"
            "- tool: cli\n"
            "  label: Make folder\n"
            "  input_schema: {}\n"
            "  output_schema: {}\n"
            "  run:\n"
            "    kind: cli\n"
            "    command: mkdir\n"
            "    args:\n"
            "    - -p\n"
            "    - ${outputDir}\n"
            "- tool: python\n"
            "  input_schema: {}\n"
            "  output_schema:\n"
            "    properties:\n"
            "      out_file:\n"
            "        type: string\n"
            "  run:\n"
            "    kind: python\n"
            "    code: |\n"
            "      import sys\n"
            "      print(sys.argv)\n");

  const std::string listed =
      invoke("workflow_list", fmt::format(R"({{"storagePath":"{}"}})", root));
  ASSERT_TRUE(listed.starts_with("OK ")) << listed;
  const auto rows = json::parse_document(listed.substr(3)).value();
  ASSERT_EQ(rows.size(), 1u);
  // Collected into a vector, not a set, so that the order of the keys is checked as well as their
  // names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "workflow_id", "label", "description",
                                            "tags", "step_count", "modified_at"}));
  EXPECT_EQ(rows[0]["workflow_id"], "Resize images");
  EXPECT_EQ(rows[0]["step_count"], 2);

  const std::string ids =
      fmt::format(R"({{"storagePath":"{}","sessionId":"s1","workflowId":"Resize images"}})", root);
  // The lookup takes the id with its space and still finds the underscored file. The first step
  // shows its label and the second, having none, its line count.
  EXPECT_EQ(
      invoke("workflow_get", ids),
      R"(OK {"id":"Resize images","label":null,"description":"Two steps","tags":["false"],)"
      R"("ui":null,"steps":[{"tool":"cli","run_kind":"cli","summary":"Make folder","ui":null,)"
      R"("run":{"args":["-p","${outputDir}"],"command":"mkdir","kind":"cli"}},)"
      R"({"tool":"python","run_kind":"python","summary":"python: 2 lines","ui":null,)"
      R"("run":{"code":"import sys\nprint(sys.argv)\n","kind":"python"}}],)"
      R"("digest":"c41cf5e48e5881ebf7de81fb282ad1bb50173de12da31b823c17b0168957bd92"})"
      "\n");
  // Deleting by the stored id must reach the same underscored file.
  EXPECT_EQ(invoke("workflow_delete", ids), "OK null\n");
  EXPECT_FALSE(fs::exists(yaml));
}

}  // namespace
