// The agent's `models_checker` tool.
#pragma once

#include "common/json.hpp"
#include "services/models/catalog_records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace corvane::tools::models_checker {

// The agent's `models_checker` tool: which of the given catalog models or
// tools are still missing on this machine, with how to install them.

struct ModelsCheckerInput {
  std::vector<std::string> model_ids;

  static std::expected<ModelsCheckerInput, std::string> read(const json::Value& input);
};

// Answers the pretty-printed array of the missing ids' entries.
std::expected<std::string, std::string> run(const json::Value& input);

// The install action of the entry's first quant: `title`, `quant_id`,
// `download_url` and `file_name`; nothing when the entry has no quant.
std::optional<json::Value> install_action_json(const models::ModelEntry& entry);

}  // namespace corvane::tools::models_checker
