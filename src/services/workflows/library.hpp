// The library view over the workflows saved in a project.
#pragma once

// The library view over the workflows saved in every chat session of a
// project: listing, one workflow with a line per step, and deletion.

#include "common/json.hpp"
#include "services/workflows/workflow_files.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::workflows {

// One row of the listing.
struct WorkflowSummary {
  std::string session_id;
  // The `id` stored in the document, not the file name.
  std::string workflow_id;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  size_t step_count = 0;
  // RFC 3339 modification time of the file chosen for the workflow.
  std::optional<std::string> modified_at;
};

// Keys in declared order, absent values as null.
json::Ordered to_json(const WorkflowSummary& row);

// Every loadable workflow under `<storage root>/workflows`: rows without a
// modification time first (by session id, then workflow id), then newest
// first. An empty list when that folder does not exist; "read workflows dir:
// {}" when it cannot be read. Anything else that fails drops its row.
std::expected<std::vector<WorkflowSummary>, std::string> list_workflows(
    const std::filesystem::path& storage_root);

// The label of a step when it is not blank (trimmed), else "<tool>: <run
// summary>": the command and its arguments, or "<n> lines" of the code.
std::string step_summary(const WorkflowStep& step);

// {id, label, description, tags, ui, steps: [{tool, run_kind, summary, ui, run}]}
// in that key order, absent values as null; `run` is the step's run in its JSON
// form (`kind` with `command` and `args`, or `code`, and `cwd` when set).
json::Ordered workflow_document_out(const WorkflowDocument& doc);

// Removes `<stem>.yaml`, `.yml` and `.json` of the workflow, those that exist.
// Stops at the first failed removal ("remove {}: {}"); "workflow not found: no
// .yaml/.yml/.json for id {} under {}" when none existed.
std::expected<void, std::string> delete_workflow_files(const std::filesystem::path& storage_root,
                                                       std::string_view session_id,
                                                       std::string_view workflow_id);

}  // namespace corvane::workflows
