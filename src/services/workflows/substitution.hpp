// Placeholders of workflow steps and the outputs steps leave.
#pragma once

// Placeholders of workflow steps (`${name}`) and the outputs a step leaves
// for the steps after it. Pure functions: no files are touched.

#include "common/json.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::workflows {

// What the placeholders of one step can see, built from the run inputs.
struct SubstitutionContext {
  std::optional<size_t> previous_step_index;
  std::vector<std::string> file_names;
  std::optional<std::string> input_dir;
  std::optional<std::string> output_dir;
  std::optional<json::Value> previous_outputs;
  std::map<std::string, std::string> extra_params;
};

// Every input key except `previous_outputs`, `fileNames` and `outputDir`
// holding null, a boolean, a number or a string, as text.
std::map<std::string, std::string> extra_params_from_inputs(
    const std::optional<json::Value>& inputs);

SubstitutionContext build_substitution_context(size_t step_index,
                                               const std::optional<json::Value>& inputs);

// How a placeholder's value enters the text around it.
enum class ValueForm {
  // As it is.
  kPlain,
  // As one single-quoted word of a shell line, whatever quotes the text
  // around it has open.
  kShellWord,
  // As a Python string literal; inside a string literal of the text, that
  // literal is closed before the value and opened again after it.
  kPythonLiteral,
};

// Fills every `${name}` of `text` in one left-to-right pass.
std::string substitute_string(std::string_view text, const SubstitutionContext& ctx,
                              ValueForm form = ValueForm::kPlain);

// A string as itself, an array led by a string as that string, anything else
// as compact JSON.
std::string json_value_to_string(const json::Value& value);

// The outputs named by `output_schema`, each a path text derived from `args`.
json::Value compute_step_outputs(const json::Value& output_schema, const SubstitutionContext& ctx,
                                 const std::vector<std::string>& args);

// The folder a folder-creating command line would make.
std::optional<std::string> mkdir_target_from_args(const std::vector<std::string>& args);

bool is_plausible_path_token(std::string_view arg);

}  // namespace corvane::workflows
