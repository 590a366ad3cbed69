// Operations on the session files shared by the session commands.
#pragma once

// Operations on the session files shared by the session commands. Every change
// of a session reads the file, changes the copy and writes the whole file back;
// within this process these steps run one at a time per file, and each write
// goes through a temporary file, so no change is lost to another and no reader
// ever meets a half-written file.

#include "storage/chat_session.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::storage {

// One row of the session list.
struct SessionSummary {
  std::string id;  // as stored in the file
  std::string updated_at;
  std::optional<std::string> title;
};

// "id", "updatedAt", "title" (null when there is none).
json::Ordered to_json(const SessionSummary& summary);

// Creates the sessions folder when missing, reads every session file in it and
// answers their summaries, latest updatedAt first. Files that do not read are
// passed over.
std::expected<std::vector<SessionSummary>, std::string> list_sessions(
    const std::filesystem::path& root);

// Creates the sessions folder when missing and writes a new, empty session.
std::expected<ChatSession, std::string> create_session(const std::filesystem::path& root,
                                                       std::optional<std::string> model);

// Reads the session `id`, lets `change` edit it (`now` is the time stamp the
// session's updatedAt receives afterwards), and writes it back. Answers nothing
// when the session cannot be read (nothing is written then), the written
// session otherwise, or the write's error text. The id must be valid.
std::expected<std::optional<ChatSession>, std::string> modify_session(
    const std::filesystem::path& root, std::string_view id,
    const std::function<void(ChatSession& session, const std::string& now)>& change);

// Removes the session file; failures are ignored.
void delete_session(const std::filesystem::path& root, std::string_view id);

}  // namespace corvane::storage
