// The assistant's workflow authoring tools.
#pragma once

// The assistant's workflow authoring tools: `build_workflows` saves new plans
// and `fix_workflow` replaces one saved workflow by a revised plan, both as
// YAML in `<storage root>/workflows/<session id>/<stem>.yaml`.

#include "common/json.hpp"
#include "services/tools/dispatch.hpp"
#include "services/workflows/workflow_files.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::workflows {

// One plan of a `build_workflows` input.
struct WorkflowInput {
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<json::Value> ui;
  std::vector<WorkflowStep> steps;

  static std::expected<WorkflowInput, std::string> read_json(const json::Ordered& j);
};

// Checks every plan before anything is saved; the first broken rule's message.
std::expected<void, std::string> validate_workflows(const std::vector<WorkflowInput>& plans);

// True when the trimmed text starts with "/Users/", "/home/" or "C:\" and
// holds no "${" placeholder.
bool looks_like_hardcoded_user_path(std::string_view text);

namespace build_workflows {

// Saves every plan of `input` ({"workflows": [...]}) for the session and
// answers the compact result {"ok":true,"saved":[...],"workflows":[...]}.
std::expected<std::string, std::string> run(const json::Value& input,
                                            const std::string& storage_root,
                                            const std::optional<std::string>& session_id);

}  // namespace build_workflows

namespace fix_workflow {

// Saves the revised steps under `workflow_id` as a one-plan `build_workflows`
// call; the old document is not read.
std::expected<std::string, std::string> run(const tools::FixWorkflowInput& input,
                                            const std::string& storage_root,
                                            const std::optional<std::string>& session_id);

}  // namespace fix_workflow

// Registers both tools, and the step reader of `fix_workflow`, with the tool
// dispatcher.
void register_authoring_tools();

}  // namespace corvane::workflows
