// Whether catalog models are usable, for the chat side of the interface.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// What the chat side of the interface asks about catalog models: whether one
// is usable (or how to install it) and which ones are usable at all. Every
// call fetches the catalog, lists the install records and probes the tools
// again.

// The status object of one catalog entry: "category", "domain", "installed",
// "kind" and "modelId", and when not installed its "installHint" and "quants"
// when it has them.
std::expected<json::Value, std::string> check_tool_status(std::string_view model_id);

// The ids of installed models whose installed path exists and of available
// tools, once each, in ascending byte order.
std::expected<std::vector<std::string>, std::string> chat_available_catalog_ids();

// The install options of a model: always the empty array.
json::Value install_options(std::string_view model_id);

}  // namespace corvane::models
