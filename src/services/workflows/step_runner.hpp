// Runs of one step of a workflow.
#pragma once

// Runs one step of a workflow: fills its placeholders from the run inputs,
// hands it to the shell or Python runner and answers the step result
// {"execution_log", "result", "step_outputs"}.

#include "common/json.hpp"
#include "services/tools/child_run.hpp"
#include "services/workflows/substitution.hpp"
#include "services/workflows/workflow_files.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace corvane::workflows {

// `approved` is the user's approval of the step's command line (the shell
// runner refuses destructive programs without it). Approved or not, the step
// runs in the sandbox: an approved one may change the project and the run's
// output folder (see `output_folder_beside_project`).
std::expected<json::Value, std::string> run_single_step(
    const std::optional<tools::LiveOutput>& live, const WorkflowDocument& doc,
    const std::string& storage_root, size_t step_index, const std::optional<json::Value>& inputs,
    bool approved);

// The output folder (${outputDir}) an approved step may change beside the
// project, made when missing: none when there is none, or when it lies in the
// project (writable already) or the way to it passes through the project,
// where a run nobody approved may have planted a link leading out of it.
std::expected<std::optional<std::string>, std::string> output_folder_beside_project(
    const SubstitutionContext& ctx, const std::string& storage_root);

// Whether `path` lies strictly inside `root`, compared component by component.
bool strictly_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// The outputs the step would report when run with `inputs` (they depend on
// the substituted arguments only); nothing when it would not get that far.
std::optional<json::Value> planned_step_outputs(const WorkflowDocument& doc, size_t step_index,
                                                const std::optional<json::Value>& inputs);

// The failure text of a runner result whose exit code is not 0.
std::optional<std::string> step_exit_to_err(size_t step_index, const std::string& result);

// What was attempted, as shown after a failure.
std::string format_resolved_cli_inner(const json::Value& resolved);
std::string format_resolved_python_inner(const json::Value& resolved);

}  // namespace corvane::workflows
