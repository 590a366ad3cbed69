// The interface's pending chat state, kept beside the session files.
#pragma once

// The interface's pending chat state: one JSON value per chat session, kept in
// `<folder>/chat-sessions/<session id>-pending.json` beside the session files.
// The folder is the caller's storage path as given (trimmed), not resolved.

#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::storage {

// `<folder>/chat-sessions/<id>-pending.json`, after validate_session_id.
std::expected<std::filesystem::path, std::string> pending_path(const std::filesystem::path& folder,
                                                               std::string_view session_id);

// Stores `state` (pretty-printed, object keys in ascending order), replacing
// any earlier one; creates the sessions folder when missing.
std::expected<void, std::string> save_pending(std::string_view storage_path,
                                              std::string_view session_id,
                                              const json::Value& state);

// The stored value; null when there is none.
std::expected<json::Value, std::string> load_pending(std::string_view storage_path,
                                                     std::string_view session_id);

// Removes the stored value; a missing one is success.
std::expected<void, std::string> delete_pending(std::string_view storage_path,
                                                std::string_view session_id);

}  // namespace corvane::storage
