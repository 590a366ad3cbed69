#pragma once

#include "common/json.hpp"
#include "services/models/catalog_records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// The core's one client of the model catalog service. Nothing is cached: every
// call asks the service again.

// The service's base URL: CATALOG_API_BASE_URL when it normalizes to a URL,
// else the configuration compiled into the program; nothing when neither.
std::optional<std::string> catalog_api_base_url();

// Cleans a base URL text (trimmed, trailing "/" removed); nothing when empty.
std::optional<std::string> normalize_base_url(std::string_view text);

// The catalog, sorted by model id; elements that do not read are dropped.
std::expected<std::vector<ModelEntry>, std::string> fetch_catalog();

// The read-me of an executor, and its address.
std::optional<std::string> executor_readme_http_url(std::string_view executor_id);
std::expected<std::string, std::string> read_executor_readme(std::string_view executor_id);

// The manifest of one model, passed through unchanged.
std::expected<json::Value, std::string> fetch_model_manifest_json(std::string_view model_id);

}  // namespace corvane::models
