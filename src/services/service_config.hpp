// Where the program finds the services it talks to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::service_config {

// Where the program finds the services it talks to: the model catalog service
// and the chat server. Each base URL comes from its environment variable (read
// afresh at every call; a .env file loaded at start-up counts) when that holds
// a usable value, else from the configuration compiled into the program. A
// build names no service unless its packager set one, so both may be absent.

// The compiled-in configuration: a JSON object with the keys
// `catalog-api-base-url` and `llm-server-url`, each a string (empty: none).
std::string_view compiled_text();

// Cleans a base URL text (trimmed, every trailing "/" removed); nothing when
// that leaves nothing.
std::optional<std::string> normalize_base_url(std::string_view text);

// The model catalog service: CATALOG_API_BASE_URL, else the compiled-in
// `catalog-api-base-url`; nothing when neither gives a URL.
std::optional<std::string> catalog_api_base_url();

// The chat server: CORVANE_LLM_SERVER_URL, else the compiled-in
// `llm-server-url`; nothing when neither gives a URL.
std::optional<std::string> llm_server_url();

}  // namespace corvane::service_config
