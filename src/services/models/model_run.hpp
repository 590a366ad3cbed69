// Runs of the default use case of a catalog entry on one file.
#pragma once

// Runs of the default use case of a catalog entry on one file: a model with
// its runtime tool, a tool with an installed companion model, or a tool's
// one-click action.

#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "services/models/catalog_records.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::models {

// The outcome of a run that got as far as running something.
struct ModelRunResult {
  std::string status;  // "success" or "failed"
  // The result object on success, the failure object on failure.
  json::Value output;
  std::optional<std::string> model_used;
  std::optional<std::string> error;
};

namespace model_run {

// Runs the entry `model_id` on `input_path`, reporting under `run_id`. A run
// that reached an outcome answers it (and leaves a usage record in the logs of
// `storage_root`); one that could not start answers an error text.
std::expected<ModelRunResult, std::string> run(const std::filesystem::path& storage_root,
                                               std::string_view model_id,
                                               std::string_view input_path, std::string_view run_id,
                                               AppHandle& app);

// The one-click action of a tool: its argument template run directly, writing
// "<stem>-encoded.<extension>" beside the input.
std::expected<json::Value, std::string> run_tool(AppHandle& app, std::string_view model_id,
                                                 std::string_view input_path,
                                                 const Executor& executor,
                                                 const DefaultAction& action,
                                                 std::string_view run_id);

}  // namespace model_run
}  // namespace corvane::models
