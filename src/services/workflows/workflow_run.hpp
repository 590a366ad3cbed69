// Runs of a saved workflow as a whole.
#pragma once

// Runs a saved workflow as a whole: every step in order, each finished step's
// outputs passed on through the run input `previous_outputs`, and after a
// failure the files and folders that this run's finished steps created are
// removed again (inside the run's output folder only).

#include "common/json.hpp"
#include "services/tools/child_run.hpp"
#include "services/workflows/workflow_files.hpp"

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::workflows {

// Loads the workflow and runs all its steps. Answers the compact run report
// {"execution_mode","ok":true,"step_results","steps_run","workflow_id"}; the
// error text is a plain message (before any step ran) or the compact failure
// report {"error","failed_step_index","ok":false,"partial_steps","rollback"}.
// `approved` is handed to every shell step.
std::expected<std::string, std::string> run_workflow_all_steps(
    const std::string& storage_root, const std::string& session_id, const std::string& workflow_id,
    const std::optional<json::Value>& inputs, const std::optional<tools::LiveOutput>& live,
    bool approved);

// Runs all steps of `doc`, already read, as `run_workflow_all_steps` does.
std::expected<std::string, std::string> run_workflow_document(
    const WorkflowDocument& doc, const std::string& storage_root, const std::string& workflow_id,
    const std::optional<json::Value>& inputs, const std::optional<tools::LiveOutput>& live,
    bool approved);

// What the rollback may delete and what it must keep.
struct RollbackScope {
  // Outputs reported by the finished steps of this run ({"step0": {...}}).
  json::Value run_outputs = json::Value::object();
  // Paths (as reported, trimmed, and canonical) that existed before the
  // first step reporting them ran.
  std::set<std::string> preexisting;
};

// Deletes the candidates of `scope` that lie inside the run's output folder
// and are neither the user's input files (nor their folders) nor pre-existing
// paths; answers the rollback report. Never fails.
json::Value rollback_workflow_partial_state(const json::Value& inputs, const RollbackScope& scope);

// The trimmed, non-blank string entries of `fileNames`.
std::optional<std::set<std::string>> user_input_paths_set(const json::Value& inputs);
// Those paths, their canonical forms and the folders holding them.
std::set<std::string> protected_user_paths(const json::Value& inputs);
// `outputDir` (trimmed, when not blank) or the folder of the first input
// file; nothing without a usable input file.
std::optional<std::string> resolve_output_dir_for_safety(const json::Value& inputs);
// Appends the absolute path texts found in `value` (depth first, objects in
// key order), untrimmed.
void collect_path_strings_from_json(const json::Value& value, std::vector<std::string>& out);

// The `workflow_execution` tool of the chat assistant.
void register_workflow_execution_tool();

}  // namespace corvane::workflows
