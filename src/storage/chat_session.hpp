// A chat session as stored, and its tolerant reader.
#pragma once

// A chat session as stored in `<storage root>/chat-sessions/<id>.json`: its
// timeline of messages and tool entries, the tolerant reader (which also turns
// the older layout with separate "toolLogs" and "pendingTools" lists into
// timeline entries) and the two written forms.

#include "common/json.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::storage {

inline constexpr std::string_view kInvalidSessionId = "Invalid session id";

// Refuses an id that is empty or contains "/", "\" or "..": such an id could
// leave the sessions folder once it is part of a file name.
std::expected<void, std::string> validate_session_id(std::string_view id);

// `<root>/chat-sessions`.
std::filesystem::path sessions_dir(const std::filesystem::path& root);

// `<root>/chat-sessions/<id>.json`, after validate_session_id.
std::expected<std::filesystem::path, std::string> session_file(const std::filesystem::path& root,
                                                               std::string_view id);

// A tool call waits for approval (pending), runs, was stopped by the user, or
// was running when the program ended (interrupted: only ever answered, for a
// stored "running" entry that no run of this process owns).
enum class ToolRunStatus { kPending, kRunning, kStopped, kInterrupted };

// "pending", "running", "stopped", "interrupted"; any other text is pending.
std::string_view tool_status_text(ToolRunStatus status);
ToolRunStatus tool_status_from_text(std::string_view text);

struct TimelineItem {
  struct Message {
    std::string role;
    std::string content;
    // The answer ended before it was finished (the connection was cut, or the
    // server reported an error): what arrived is kept, marked.
    bool cut_off = false;
    // The person stopped the answer: what arrived is kept, marked.
    bool stopped = false;
  };
  // A finished tool call with its result.
  struct ToolLog {
    std::string tool_use_id;
    std::string name;
    std::optional<std::string> command;
    std::string result;
    std::string created_at;
    std::optional<json::Value> input;  // never holds null
    std::optional<std::string> activity_summary;
  };
  // A tool call that waits for approval or is running.
  struct Tool {
    std::string tool_use_id;
    std::string name;
    std::string command;
    std::optional<std::string> explanation;
    json::Value input;  // null when the call has no input
    ToolRunStatus status = ToolRunStatus::kPending;
    std::string created_at;
    std::string updated_at;
    // What the run printed so far, kept while it runs so that a run cut short
    // still shows it.
    std::optional<std::string> output;
    // Run without asking: the server's automatic (local) tools.
    bool automatic = false;
  };

  std::variant<Message, ToolLog, Tool> kind;
};

struct ChatSession {
  std::string id;
  std::optional<std::string> model;
  std::vector<TimelineItem> messages;
  std::string created_at;
  std::string updated_at;
};

// The value of `camel` when the object has that member (a string gives the
// text, anything else nothing); only when it is absent, the same for `snake`.
std::optional<std::string> get_str(const json::Ordered& obj, std::string_view camel,
                                   std::string_view snake);

// Interprets one element of "messages"; nothing when it cannot be read. Of a
// key given twice in an item, the last one counts.
std::optional<TimelineItem> parse_timeline_item(const json::Ordered& value);

// Reads a session file's text: the reader's message for the first fault.
std::expected<ChatSession, std::string> parse_session(std::string_view text);

// Reads `<root>/chat-sessions/<id>.json`. Never writes.
std::expected<ChatSession, std::string> session_store_get_inner(const std::filesystem::path& root,
                                                                std::string_view id);

// The stored key layout: "type" first, then the item's snake_case keys.
json::Ordered to_json(const TimelineItem& item);
// "id", "model", "messages", "createdAt", "updatedAt".
json::Ordered to_json(const ChatSession& session);

// The file form (two-space indent, no final line break) and the reply form.
std::string to_pretty(const ChatSession& session);
std::string to_compact(const ChatSession& session);

// The first `max` characters (Unicode scalar values) of `text`, followed by
// "…" when the text was longer.
std::string truncate_summary(std::string_view text, size_t max);

// The first user message cut to 60 characters; nothing without one.
std::optional<std::string> session_title(const ChatSession& session);

}  // namespace corvane::storage
