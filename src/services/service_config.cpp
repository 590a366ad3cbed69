// The compiled-in and environment addresses of the services.
#include "services/service_config.hpp"

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "service_config_text.hpp"

namespace corvane::service_config {

namespace {

// The normalized string under `key` of the compiled-in configuration; nothing
// when the text does not read as an object or the value is not a string.
std::optional<std::string> compiled_url(const std::string& key) {
  auto config = json::parse_value(kCompiledText);
  if (!config || !config->is_object()) return std::nullopt;
  auto it = config->find(key);
  if (it == config->end() || !it->is_string()) return std::nullopt;
  return normalize_base_url(it->get_ref<const std::string&>());
}

// The variable's value when it is set, valid UTF-8 and not blank once
// normalized.
std::optional<std::string> url_from_env(std::string_view name) {
  auto value = env::get(name);
  if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
  return normalize_base_url(*value);
}

}  // namespace

std::string_view compiled_text() {
  return kCompiledText;
}

std::optional<std::string> normalize_base_url(std::string_view text) {
  std::string_view s = text::trim(text);
  while (s.ends_with('/')) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> catalog_api_base_url() {
  if (auto url = url_from_env("CATALOG_API_BASE_URL")) return url;
  // Read once for the life of the process.
  static const std::optional<std::string> compiled = compiled_url("catalog-api-base-url");
  return compiled;
}

std::optional<std::string> llm_server_url() {
  if (auto url = url_from_env("CORVANE_LLM_SERVER_URL")) return url;
  static const std::optional<std::string> compiled = compiled_url("llm-server-url");
  return compiled;
}

}  // namespace corvane::service_config
