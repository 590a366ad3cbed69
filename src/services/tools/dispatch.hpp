// One tool call of the chat assistant and the tool that answers it.
#pragma once

#include "common/json.hpp"
#include "services/tools/child_run.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace corvane::tools {

// One tool call of the chat assistant, as `chat_tool_execute` hands it on.
struct ToolCall {
  std::string name;
  json::Value input;
  // The trimmed `storagePath`, used as the storage root folder as it is.
  std::string storage_root;
  std::optional<std::string> chat_server_base;
  // Trimmed; absent when blank.
  std::optional<std::string> session_id;
  bool approved = false;
  std::optional<LiveOutput> live;
};

// Runs the tool named by `call.name` (exact comparison) and answers its result
// text, or "Unknown tool: {}".
std::expected<std::string, std::string> execute_tool(const ToolCall& call);

// The workflow tools live with the workflow code, which registers them here.
// Until one is registered, its name is an unknown tool.

// The input of `fix_workflow` as read here: `steps` holds the JSON the
// registered step reader accepted.
struct FixWorkflowInput {
  std::string workflow_id;
  std::optional<std::string> label;
  json::Value steps;
};

using ToolResult = std::expected<std::string, std::string>;

// `build_workflows`: the raw input, the storage root and the session id.
using BuildWorkflowsTool =
    std::function<ToolResult(const json::Value& input, const std::string& storage_root,
                             const std::optional<std::string>& session_id)>;
// Checks the `steps` of a `fix_workflow` input, with the reader's texts, and
// answers the value to hand on.
using WorkflowStepsReader =
    std::function<std::expected<json::Value, std::string>(const json::Ordered& steps)>;
// `fix_workflow`, after its input was read and `workflow_id` checked.
using FixWorkflowTool =
    std::function<ToolResult(const FixWorkflowInput& input, const std::string& storage_root,
                             const std::optional<std::string>& session_id)>;
// `workflow_execution`, after its checks: storage root, trimmed session id,
// trimmed workflow id, `inputs`, the live output, the approval of the call
// (which the workflow's shell steps run with) and the input's `digest`: that
// of the workflow file whose steps the approval card showed, when given.
using WorkflowExecutionTool = std::function<ToolResult(
    const std::string& storage_root, const std::string& session_id, const std::string& workflow_id,
    const std::optional<json::Value>& inputs, const std::optional<LiveOutput>& live, bool approved,
    const std::optional<std::string>& shown_digest)>;

// The number of plans of a `build_workflows` input and of their steps, or
// nullopt when the input does not read as plans.
using WorkflowPlanCounter =
    std::function<std::optional<std::pair<size_t, size_t>>(const json::Value& input)>;

struct WorkflowTools {
  BuildWorkflowsTool build_workflows;
  WorkflowStepsReader read_steps;
  WorkflowPlanCounter count_plans;
  FixWorkflowTool fix_workflow;
  WorkflowExecutionTool workflow_execution;
};

// Registers workflow tools: each member given replaces the one registered
// before, empty members keep it. `fix_workflow` needs `read_steps` too.
void register_workflow_tools(WorkflowTools tools);

// The workflow tools registered now.
WorkflowTools registered_workflow_tools();

namespace testing {
// Replaces every registered workflow tool, empty members included, and
// answers the tools registered before.
WorkflowTools replace_workflow_tools(WorkflowTools tools);
}  // namespace testing

// Reads a `fix_workflow` input with `read_steps` for its steps.
std::expected<FixWorkflowInput, std::string> read_fix_workflow_input(
    const json::Value& input, const WorkflowStepsReader& read_steps);

}  // namespace corvane::tools
