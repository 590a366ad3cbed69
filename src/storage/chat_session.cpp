// Reading and writing chat session files, older layouts included.
#include "storage/chat_session.hpp"

#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

#include <array>

namespace corvane::storage {
namespace {

// A finished tool call as the older layout kept it, in "toolLogs".
struct ToolLogEntry {
  std::string tool_use_id;
  std::string name;
  std::optional<std::string> command;
  std::string result;
  std::string created_at;
  std::optional<std::string> activity_summary;

  // Strict, unlike the readers of timeline items: a missing required field is an error that makes
  // read_raw, and so the whole session, fail instead of dropping the one entry.
  static std::expected<ToolLogEntry, std::string> read_json(const json::Ordered& j) {
    ToolLogEntry e;
    auto ok = json::RecordReader("ToolLogEntry")
                  .required("toolUseId", e.tool_use_id)
                  .required("name", e.name)
                  .optional("command", e.command)
                  .required("result", e.result)
                  .required("createdAt", e.created_at)
                  .optional("activitySummary", e.activity_summary)
                  .read(j);
    if (!ok) return std::unexpected(ok.error());
    return e;
  }
};

// A waiting tool call as the older layout kept it, in "pendingTools".
struct PendingToolEntry {
  std::string tool_use_id;
  std::string name;
  std::string command;
  std::optional<std::string> explanation;
  json::Value input;
  ToolRunStatus status = ToolRunStatus::kPending;
  std::string created_at;
  std::string updated_at;

  // Like ToolLogEntry, one bad entry fails the file. `input` must be present here, while read_tool
  // lets it be absent.
  static std::expected<PendingToolEntry, std::string> read_json(const json::Ordered& j) {
    PendingToolEntry e;
    auto ok = json::RecordReader("PendingToolEntry")
                  .required("toolUseId", e.tool_use_id)
                  .required("name", e.name)
                  .required("command", e.command)
                  .optional("explanation", e.explanation)
                  .required("input", e.input)
                  .custom("status", true,
                          [&e](const json::Ordered& v) -> std::expected<void, std::string> {
                            // Only these two words are accepted; another status is an error here,
                            // whereas tool_status_from_text would turn it into pending.
                            auto s = json::read_variant(v, {"pending", "running"});
                            if (!s) return std::unexpected(s.error());
                            e.status =
                                *s == "running" ? ToolRunStatus::kRunning : ToolRunStatus::kPending;
                            return {};
                          })
                  .required("createdAt", e.created_at)
                  .required("updatedAt", e.updated_at)
                  .read(j);
    if (!ok) return std::unexpected(ok.error());
    return e;
  }
};

// The session file before its items are interpreted.
struct ChatSessionRaw {
  std::string id;
  std::optional<std::string> model;
  // Borrowed, so the document must outlive this struct; parse_session keeps it in a local for that
  // long. It is never null once read_raw has succeeded.
  const json::Ordered* messages = nullptr;  // an array inside the parsed document
  std::vector<ToolLogEntry> tool_logs;
  std::vector<PendingToolEntry> pending_tools;
  std::string created_at;
  std::string updated_at;
};

// Stores the decoded value only on success; on an error `out` keeps what it had and the message
// goes back to the caller.
template <class T>
std::expected<void, std::string> read_into(const json::Ordered& j, T& out) {
  auto v = json::decode<T>(j);
  if (!v) return std::unexpected(v.error());
  out = std::move(*v);
  return {};
}

// Reads the top level of a session file. Written by hand rather than with
// RecordReader because "toolLogs" and "pendingTools" may be left out but must
// not be null.
std::expected<ChatSessionRaw, std::string> read_raw(const json::Ordered& doc) {
  if (!doc.is_object())
    return std::unexpected(json::invalid_type(json::describe(doc), "struct ChatSessionRaw"));
  // The order must match kKeys, since one index serves for the key, its `seen` flag and the
  // switch. kCount is both the number of keys and the mark for an unknown one.
  enum Key { kId, kModel, kMessages, kToolLogs, kPendingTools, kCreatedAt, kUpdatedAt, kCount };
  static constexpr std::array<std::string_view, kCount> kKeys = {
      "id", "model", "messages", "toolLogs", "pendingTools", "createdAt", "updatedAt"};
  ChatSessionRaw raw;
  // Serves twice: a flag already set reveals a repeated key, and one still unset after the loop
  // reveals a missing field.
  std::array<bool, kCount> seen{};
  // Goes through the pairs instead of looking keys up, so that a repeated key can be noticed.
  for (const auto& [key, value] : doc.get_ref<const json::Ordered::object_t&>()) {
    size_t k = 0;
    while (k < kCount && kKeys[k] != key) ++k;
    // Unknown keys are skipped, so extra fields do not make a file unreadable.
    if (k == kCount) continue;
    if (seen[k]) return std::unexpected(json::duplicate_field(key));
    seen[k] = true;
    std::expected<void, std::string> r;
    switch (k) {
      case kId:
        r = read_into(value, raw.id);
        break;
      case kModel:
        r = read_into(value, raw.model);
        break;
      case kMessages:
        // Only the outer type is checked here. The items are judged one by one in parse_session,
        // where a bad one is dropped without failing the file.
        if (!value.is_array()) {
          r = std::unexpected(json::invalid_type(json::describe(value), "a sequence"));
        } else {
          raw.messages = &value;
        }
        break;
      case kToolLogs:
        r = read_into(value, raw.tool_logs);
        break;
      case kPendingTools:
        r = read_into(value, raw.pending_tools);
        break;
      case kCreatedAt:
        r = read_into(value, raw.created_at);
        break;
      case kUpdatedAt:
        r = read_into(value, raw.updated_at);
        break;
    }
    // The first bad field in file order ends the reading, before missing fields are looked for.
    if (!r) return std::unexpected(r.error());
  }
  // The other three may be absent and then stay empty. The order here decides which gap is named:
  // with "id" and "createdAt" both missing, the error is about "id".
  for (Key k : {kId, kMessages, kCreatedAt, kUpdatedAt}) {
    if (!seen[k]) return std::unexpected(json::missing_field(kKeys[k]));
  }
  return raw;
}

// The member `key` of an object; of a key given twice, the last one counts.
const json::Ordered* member(const json::Ordered& obj, std::string_view key) {
  // `obj` must be a JSON object, as get_ref throws for another type; parse_timeline_item checks
  // this before it calls the readers. The result points into `obj` and is null if the key is
  // absent.
  const json::Ordered* found = nullptr;
  for (const auto& [k, v] : obj.get_ref<const json::Ordered::object_t&>()) {
    if (k == key) found = &v;
  }
  return found;
}

// A missing key, a null and a value of another type all give nullopt, so callers cannot tell them
// apart.
std::optional<std::string> string_member(const json::Ordered& obj, std::string_view key) {
  const auto* v = member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Only the boolean true counts; 1 and "true" are read as false, like a missing key.
bool true_member(const json::Ordered& obj, std::string_view key) {
  const auto* v = member(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Needs just the role and the content and does not look at "type", so an item with an unknown type
// still becomes a message if it has both as strings.
std::optional<TimelineItem> read_message(const json::Ordered& obj) {
  auto role = string_member(obj, "role");
  auto content = string_member(obj, "content");
  if (!role || !content) return std::nullopt;
  return TimelineItem{TimelineItem::Message{std::move(*role), std::move(*content),
                                            true_member(obj, "cut_off"),
                                            true_member(obj, "stopped")}};
}

// All five fields tested below must be strings, otherwise there is no item and parse_session
// leaves it out. The rest is optional.
std::optional<TimelineItem> read_tool(const json::Ordered& obj) {
  TimelineItem::Tool t;
  auto id = get_str(obj, "toolUseId", "tool_use_id");
  auto name = string_member(obj, "name");
  auto command = string_member(obj, "command");
  auto created = get_str(obj, "createdAt", "created_at");
  auto updated = get_str(obj, "updatedAt", "updated_at");
  if (!id || !name || !command || !created || !updated) return std::nullopt;
  t.tool_use_id = std::move(*id);
  t.name = std::move(*name);
  t.command = std::move(*command);
  t.explanation = string_member(obj, "explanation");
  // Without the key, `input` keeps its default value; a null that is present is converted like
  // other values.
  if (const auto* input = member(obj, "input")) t.input = json::to_value(*input);
  // A missing status becomes an empty text, which tool_status_from_text maps to pending.
  t.status = tool_status_from_text(string_member(obj, "status").value_or(""));
  t.created_at = std::move(*created);
  t.updated_at = std::move(*updated);
  t.output = string_member(obj, "output");
  t.automatic = true_member(obj, "automatic");
  return TimelineItem{std::move(t)};
}

// Needs four string fields, or the log is dropped. The command and the summary may be missing, and
// a null input counts as absent, which fits to_json leaving such an input out.
std::optional<TimelineItem> read_tool_log(const json::Ordered& obj) {
  TimelineItem::ToolLog l;
  auto id = get_str(obj, "toolUseId", "tool_use_id");
  auto name = string_member(obj, "name");
  auto result = string_member(obj, "result");
  auto created = get_str(obj, "createdAt", "created_at");
  if (!id || !name || !result || !created) return std::nullopt;
  l.tool_use_id = std::move(*id);
  l.name = std::move(*name);
  l.command = string_member(obj, "command");
  l.result = std::move(*result);
  l.created_at = std::move(*created);
  if (const auto* input = member(obj, "input"); input && !input->is_null())
    l.input = json::to_value(*input);
  l.activity_summary = get_str(obj, "activitySummary", "activity_summary");
  return TimelineItem{std::move(l)};
}

bool is_assistant_message(const TimelineItem& item) {
  const auto* m = std::get_if<TimelineItem::Message>(&item.kind);
  return m != nullptr && m->role == "assistant";
}

// Places the older layout's tool logs after the assistant messages: with n logs
// and k assistant messages, the j-th message gets n / k logs, one more while
// j < n % k, in list order. Without an assistant message they are dropped.
void spread_tool_logs(std::vector<TimelineItem>& timeline, std::vector<ToolLogEntry> logs) {
  // Counted in a first pass because the share of each message depends on the total.
  size_t k = 0;
  for (const auto& item : timeline) k += is_assistant_message(item) ? 1 : 0;
  // Also guards the division by k below; the timeline stays as it was.
  if (logs.empty() || k == 0) return;
  // With 5 logs and 2 assistant messages, q is 2 and r is 1: the first message gets logs 0 to 2,
  // the second logs 3 and 4.
  const size_t q = logs.size() / k;
  const size_t r = logs.size() % k;
  std::vector<TimelineItem> out;
  out.reserve(timeline.size() + logs.size());
  size_t next = 0;
  size_t j = 0;
  for (auto& item : timeline) {
    // Must be worked out before the move on the next line, after which the role can no longer be
    // relied on.
    const bool assistant = is_assistant_message(item);
    out.push_back(std::move(item));
    if (!assistant) continue;
    const size_t take = q + (j < r ? 1 : 0);
    // Counts assistant messages only, so other items do not use up a share.
    ++j;
    // `next` runs on across messages, so each log is placed once; the shares add up to q * k + r,
    // the full number of logs.
    for (size_t i = 0; i < take && next < logs.size(); ++i, ++next) {
      auto& e = logs[next];
      // The values are given by position and must follow the member order of ToolLog. The nullopt
      // is the input, which the older layout did not record for logs.
      out.push_back(TimelineItem{TimelineItem::ToolLog{
          std::move(e.tool_use_id), std::move(e.name), std::move(e.command), std::move(e.result),
          std::move(e.created_at), std::nullopt, std::move(e.activity_summary)}});
    }
  }
  timeline = std::move(out);
}

// Writes null instead of leaving the key out; string_member reads that null back as nullopt.
json::Ordered optional_text(const std::optional<std::string>& s) {
  return s ? json::Ordered(*s) : json::Ordered(nullptr);
}

}  // namespace

// Keeps the id a single file name inside the sessions folder: separators of both kinds and ".."
// anywhere are refused. So "a.b" passes, while "a..b", "a/b" and an empty id do not.
std::expected<void, std::string> validate_session_id(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos ||
      id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos) {
    return std::unexpected(std::string(kInvalidSessionId));
  }
  return {};
}

std::filesystem::path sessions_dir(const std::filesystem::path& root) {
  return root / "chat-sessions";
}

// The id is checked before it becomes part of a path, so callers should get their paths here
// rather than join them on their own. For "abc" the result is chat-sessions/abc.json under `root`;
// the disk is not touched.
std::expected<std::filesystem::path, std::string> session_file(const std::filesystem::path& root,
                                                               std::string_view id) {
  if (auto ok = validate_session_id(id); !ok) return std::unexpected(ok.error());
  return sessions_dir(root) / fmt::format("{}.json", id);
}

// The camel-case key wins by being present, whatever its value: {"createdAt": null, "created_at":
// "x"} gives nullopt, not "x".
std::optional<std::string> get_str(const json::Ordered& obj, std::string_view camel,
                                   std::string_view snake) {
  if (member(obj, camel) != nullptr) return string_member(obj, camel);
  return string_member(obj, snake);
}

// nullopt means that the item is to be skipped. A damaged "tool" or "toolLog" is not tried again
// as a message.
std::optional<TimelineItem> parse_timeline_item(const json::Ordered& value) {
  if (!value.is_object()) return std::nullopt;
  // Stays nullopt when the type is missing or not a string, which equals neither text below, so
  // the item is read as a message.
  const auto type = string_member(value, "type");
  if (type == "tool") return read_tool(value);
  if (type == "toolLog") return read_tool_log(value);
  // "message", and the older untagged items.
  return read_message(value);
}

// Strict about the top level and the older lists, lenient about the entries of "messages". The
// result has a single timeline: the messages with the older logs spread among them, then the older
// waiting tools at the end.
std::expected<ChatSession, std::string> parse_session(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  auto raw = read_raw(*doc);
  if (!raw) return std::unexpected(raw.error());
  ChatSession s;
  s.id = std::move(raw->id);
  s.model = std::move(raw->model);
  s.created_at = std::move(raw->created_at);
  s.updated_at = std::move(raw->updated_at);
  // raw->messages points into `doc`, which must therefore stay alive and unchanged through this
  // loop.
  for (const auto& v : *raw->messages) {
    if (auto item = parse_timeline_item(v)) s.messages.push_back(std::move(*item));
  }
  spread_tool_logs(s.messages, std::move(raw->tool_logs));
  for (auto& p : raw->pending_tools) {
    // Filled by position up to updated_at; the output and the automatic flag, which the older
    // layout lacked, keep their defaults.
    s.messages.push_back(TimelineItem{TimelineItem::Tool{
        std::move(p.tool_use_id), std::move(p.name), std::move(p.command), std::move(p.explanation),
        std::move(p.input), p.status, std::move(p.created_at), std::move(p.updated_at)}});
  }
  return s;
}

// Goes from id to path to bytes to session and stops at the first failure, passing on its message.
// An invalid id is refused before a file is opened.
std::expected<ChatSession, std::string> session_store_get_inner(const std::filesystem::path& root,
                                                                std::string_view id) {
  auto path = session_file(root, id);
  if (!path) return std::unexpected(path.error());
  auto text = files::read(*path);
  if (!text) return std::unexpected(text.error());
  // Checked before parsing, so the parser and the later character counting work on valid UTF-8.
  if (!text::is_valid_utf8(*text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return parse_session(*text);
}

// The inverse of tool_status_from_text for the four states; a change to one text must be made in
// both, or saved states come back as pending.
std::string_view tool_status_text(ToolRunStatus status) {
  switch (status) {
    case ToolRunStatus::kRunning:
      return "running";
    case ToolRunStatus::kStopped:
      return "stopped";
    case ToolRunStatus::kInterrupted:
      return "interrupted";
    case ToolRunStatus::kPending:
      break;
  }
  return "pending";
}

// Does not fail: a text it does not know, an empty one included, becomes pending.
ToolRunStatus tool_status_from_text(std::string_view text) {
  if (text == "running") return ToolRunStatus::kRunning;
  if (text == "stopped") return ToolRunStatus::kStopped;
  if (text == "interrupted") return ToolRunStatus::kInterrupted;
  return ToolRunStatus::kPending;
}

// Item fields are written in snake case, while get_str also accepts the camel-case names found in
// files. Flags are written only when true, since true_member reads a missing key as false.
json::Ordered to_json(const TimelineItem& item) {
  json::Ordered o = json::Ordered::object();
  if (const auto* m = std::get_if<TimelineItem::Message>(&item.kind)) {
    o["type"] = "message";
    o["role"] = m->role;
    o["content"] = m->content;
    if (m->cut_off) o["cut_off"] = true;
    if (m->stopped) o["stopped"] = true;
  } else if (const auto* l = std::get_if<TimelineItem::ToolLog>(&item.kind)) {
    o["type"] = "toolLog";
    o["tool_use_id"] = l->tool_use_id;
    o["name"] = l->name;
    o["command"] = optional_text(l->command);
    o["result"] = l->result;
    o["created_at"] = l->created_at;
    // A null input is left out, as read_tool_log would treat it as absent anyway.
    if (l->input && !l->input->is_null()) o["input"] = json::to_document(*l->input);
    if (l->activity_summary) o["activity_summary"] = *l->activity_summary;
  } else {
    // With the other two kinds handled above, this must be a Tool; std::get would throw for
    // something else.
    const auto& t = std::get<TimelineItem::Tool>(item.kind);
    o["type"] = "tool";
    o["tool_use_id"] = t.tool_use_id;
    o["name"] = t.name;
    o["command"] = t.command;
    o["explanation"] = optional_text(t.explanation);
    // Written even when null, unlike the input of a tool log.
    o["input"] = json::to_document(t.input);
    o["status"] = tool_status_text(t.status);
    o["created_at"] = t.created_at;
    o["updated_at"] = t.updated_at;
    if (t.output) o["output"] = *t.output;
    if (t.automatic) o["automatic"] = true;
  }
  return o;
}

// The two dates of the session are camel case, unlike those of the items, because read_raw
// requires exactly these keys. "toolLogs" and "pendingTools" are not written: their entries are
// already in the messages, so saving a session read from an older file moves it to the newer
// layout.
json::Ordered to_json(const ChatSession& session) {
  json::Ordered items = json::Ordered::array();
  for (const auto& item : session.messages) items.push_back(to_json(item));
  json::Ordered o = json::Ordered::object();
  o["id"] = session.id;
  o["model"] = optional_text(session.model);
  o["messages"] = std::move(items);
  o["createdAt"] = session.created_at;
  o["updatedAt"] = session.updated_at;
  return o;
}

std::string to_pretty(const ChatSession& session) {
  return json::dump_pretty(to_json(session));
}

std::string to_compact(const ChatSession& session) {
  return json::dump_compact(to_json(session));
}

// `max` counts characters, not bytes, and the ellipsis comes on top of it. "héllo" with max 2 is
// cut at byte 3, the first l, and gives "hé…". A text of exactly `max` characters is returned
// whole.
std::string truncate_summary(std::string_view text, size_t max) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each character starts at a byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested only where a character starts, so the cut never splits one, and only once a further
    // character is known to follow.
    if (count == max) return std::string(text.substr(0, i)) + "\u2026";
    ++count;
  }
  return std::string(text);
}

// Uses the first user message, cut to 60 characters. If that message is empty the title is an
// empty string; nullopt means there is no user message at all.
std::optional<std::string> session_title(const ChatSession& session) {
  for (const auto& item : session.messages) {
    const auto* m = std::get_if<TimelineItem::Message>(&item.kind);
    if (m != nullptr && m->role == "user") return truncate_summary(m->content, 60);
  }
  return std::nullopt;
}

}  // namespace corvane::storage
