// Handing a tool call of the assistant to its tool.
#include "services/tools/dispatch.hpp"

#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/models_checker.hpp"
#include "services/tools/python_runner.hpp"
#include "services/tools/skill_read.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace corvane::tools {

namespace {

// Guards `workflow_tools`. It is held just while the set is copied or changed, not while a tool
// runs, so a long workflow does not block registration and a tool may itself call the functions
// here.
std::mutex workflow_tools_mutex;
WorkflowTools workflow_tools;

std::string unknown_tool(const std::string& name) {
  return fmt::format("Unknown tool: {}", name);
}

constexpr std::string_view kWorkflowIdRequired = "workflow_id is required";

// `execute_tool` calls this once both `read_steps` and `fix_workflow` are set; calling an empty
// `std::function` would throw. The trim serves the blank test alone: an id of spaces is refused,
// any other is handed on as it was read.
ToolResult fix_workflow(const ToolCall& call, const WorkflowTools& tools) {
  auto in = read_fix_workflow_input(call.input, tools.read_steps);
  if (!in) return std::unexpected(in.error());
  if (text::trim(in->workflow_id).empty()) return std::unexpected(std::string(kWorkflowIdRequired));
  return tools.fix_workflow(*in, call.storage_root, call.session_id);
}

ToolResult workflow_execution(const ToolCall& call, const WorkflowTools& tools) {
  std::string workflow_id;
  std::optional<json::Value> inputs;
  std::optional<std::string> digest;
  auto ok = json::RecordReader("WorkflowExecutionInput")
                .required("workflow_id", workflow_id)
                .optional("inputs", inputs)
                .optional("digest", digest)
                .read(call.input);
  if (!ok) return std::unexpected(ok.error());
  // Here the trimmed id is what the tool receives, so " a " runs as "a".
  const std::string id(text::trim(workflow_id));
  if (id.empty()) return std::unexpected(std::string(kWorkflowIdRequired));
  // An absent session id and a blank one both end as an empty string and get the same refusal.
  const std::string session(call.session_id ? text::trim(*call.session_id) : "");
  if (session.empty()) {
    return std::unexpected("session_id is required (injected by the app)");
  }
  return tools.workflow_execution(call.storage_root, session, id, inputs, call.live, call.approved,
                                  digest);
}

}  // namespace

// Answers a copy, so the caller can run the tools after the lock is released and a later
// registration does not change the set it holds.
WorkflowTools registered_workflow_tools() {
  std::lock_guard lock(workflow_tools_mutex);
  return workflow_tools;
}

void register_workflow_tools(WorkflowTools tools) {
  std::lock_guard lock(workflow_tools_mutex);
  // An empty function leaves the slot as it was, so separate parts of the program can each
  // register their own tools in any order. Each member of `WorkflowTools` needs its own line
  // below, or registering it has no effect.
  auto keep = [](auto& slot, auto& given) {
    if (given) slot = std::move(given);
  };
  keep(workflow_tools.build_workflows, tools.build_workflows);
  keep(workflow_tools.read_steps, tools.read_steps);
  keep(workflow_tools.count_plans, tools.count_plans);
  keep(workflow_tools.fix_workflow, tools.fix_workflow);
  keep(workflow_tools.workflow_execution, tools.workflow_execution);
}

WorkflowTools testing::replace_workflow_tools(WorkflowTools tools) {
  std::lock_guard lock(workflow_tools_mutex);
  // Unlike `register_workflow_tools`, this takes empty members over too, so handing the answer
  // back later restores the earlier set exactly.
  return std::exchange(workflow_tools, std::move(tools));
}

std::expected<FixWorkflowInput, std::string> read_fix_workflow_input(
    const json::Value& input, const WorkflowStepsReader& read_steps) {
  FixWorkflowInput in;
  auto ok = json::RecordReader("FixWorkflowInput")
                .required("workflow_id", in.workflow_id)
                .optional("label", in.label)
                .custom("steps", true,
                        [&](const json::Ordered& steps) -> std::expected<void, std::string> {
                          // The step reader's error text goes back through the record reader, and
                          // `in.steps` is filled only after the reader accepted the value.
                          auto read = read_steps(steps);
                          if (!read) return std::unexpected(read.error());
                          in.steps = std::move(*read);
                          return {};
                        })
                .read(input);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

std::expected<std::string, std::string> execute_tool(const ToolCall& call) {
  const std::string& name = call.name;
  const RunApproval approval{.approved = call.approved};
  if (name == "cli_exec") return cli::run(call.input, approval, call.storage_root, call.live);
  if (name == "python_exec")
    return python_exec::run(call.input, call.live, approval, call.storage_root);
  if (name == "skill_read") return skill_read::run(call.input, call.chat_server_base);
  if (name == "models_checker") return models_checker::run(call.input);

  // One copy serves both the test for a registered tool and the call, so the tool cannot be
  // replaced between the two.
  const WorkflowTools tools = registered_workflow_tools();
  if (name == "build_workflows" && tools.build_workflows) {
    return tools.build_workflows(call.input, call.storage_root, call.session_id);
  }
  // With either function missing the call falls through to the unknown tool answer, just as an
  // unregistered name does.
  if (name == "fix_workflow" && tools.fix_workflow && tools.read_steps) {
    return fix_workflow(call, tools);
  }
  if (name == "workflow_execution" && tools.workflow_execution) {
    return workflow_execution(call, tools);
  }
  return std::unexpected(unknown_tool(name));
}

}  // namespace corvane::tools
