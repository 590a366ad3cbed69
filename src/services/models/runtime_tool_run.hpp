// Runs of a runtime tool with a model file on one input file.
#pragma once

// Runs of a runtime tool: a catalog tool started with a model file on one
// input file, whose JSON output file becomes the run's result object.

#include "common/app_handle.hpp"
#include "common/json.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// Looks the tool up in the catalog, converts the input to WAV when the tool
// needs it, runs the tool in the input file's folder with the filled template
// and reads its output file in `output_format`. A failed tool gets the hint of
// the first `errorHints` key found in its error text appended.
std::expected<json::Value, std::string> run_runtime_tool(
    std::string_view runtime_tool_id, const std::vector<std::string>& args_template,
    std::string_view output_format, std::string_view model_path, std::string_view input_path,
    std::string_view run_id, AppHandle& app);

namespace cli_executor {

// Fills "{model_path}", "{input_file}" and "{output_path}" (the output folder
// joined with the stem) in every template element, runs `program` in the
// output folder and answers the output base. A failed run answers the tool's
// trimmed error output.
std::expected<std::string, std::string> run_cli_with_template(
    const std::string& program, const std::vector<std::string>& args_template,
    std::string_view model_path, std::string_view input_path, std::string_view output_dir,
    std::string_view stem);

// Reads "<output base>.json" (an existing extension of the base replaced) in
// `format`: "whisper_json" normalised by `parse_segmented_json`, "json" as
// the document itself.
std::expected<json::Value, std::string> parse_output(std::string_view format,
                                                     std::string_view output_base);

// The transcript result of a segmented transcription document: `script`,
// `segments` (start and end in whole milliseconds), `language`,
// `word_count`, `duration_seconds`, `status` and `error`.
json::Value parse_segmented_json(const json::Value& document);

}  // namespace cli_executor
}  // namespace corvane::models
