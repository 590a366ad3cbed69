// The client of the model catalog service.
#pragma once

#include "common/json.hpp"
#include "services/models/catalog_records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// The core's one client of the model catalog service, at the base URL of
// `service_config::catalog_api_base_url`. Nothing is cached: every call asks
// the service again.

// The catalog, sorted by model id; elements that do not read are dropped.
std::expected<std::vector<ModelEntry>, std::string> fetch_catalog();

// The read-me of an executor, and its address.
std::optional<std::string> executor_readme_http_url(std::string_view executor_id);
std::expected<std::string, std::string> read_executor_readme(std::string_view executor_id);

// The manifest of one model, passed through unchanged.
std::expected<json::Value, std::string> fetch_model_manifest_json(std::string_view model_id);

}  // namespace corvane::models
