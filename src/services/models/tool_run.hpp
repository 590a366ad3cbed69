// Runs of an installed catalog tool.
#pragma once

// Runs of an installed catalog tool with the caller's complete argument list.

#include "common/app_handle.hpp"
#include "services/models/catalog_records.hpp"
#include "services/models/model_run.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// The arguments of a tool run once the input is ready.
struct PreparedArgs {
  // Empty, or "-m" and the installed companion model's path.
  std::vector<std::string> companion_args;
  // The caller's arguments, those equal to the input path pointing at the
  // converted WAV file when one was made.
  std::vector<std::string> user_args;
  // The converted WAV file, to delete once the tool has ended.
  std::optional<std::string> converted_wav;
};

// Starts the tool `model_id` with its prefix arguments, companion model and
// `args`, in the folder of the first of `file_paths`, and reports it under
// `run_id`. A failed tool answers status "failed"; a tool that misses a Python
// module its executor validates is an error "RUNTIME_DEP_REQUIRED:<model id>".
std::expected<ModelRunResult, std::string> run_tool_with_args(
    AppHandle& app, std::string_view model_id, const std::vector<std::string>& file_paths,
    const std::vector<std::string>& args, std::string_view run_id);

// Converts the input to WAV when the executor needs it and finds the
// companion model the executor names.
std::expected<PreparedArgs, std::string> preprocess_args(std::string_view input_path,
                                                         const std::vector<std::string>& user_args,
                                                         std::string_view run_id, AppHandle& app,
                                                         const Executor& executor);

// Where a tool run writes its output, read from the argument list: an
// "--output_dir" with "--output_file", an output flag's value, an
// "--output_dir" with a file named after the input, else the last argument.
std::string detect_output_path(const std::vector<std::string>& args, std::string_view input_path);

}  // namespace corvane::models
