// Chat sessions, their timelines and the pending chat state.
#include "commands/register.hpp"
#include "common/json_reader.hpp"
#include "services/tools/child_run.hpp"
#include "storage/chat_session.hpp"
#include "storage/pending_state.hpp"
#include "storage/session_store.hpp"
#include "storage/storage_root.hpp"

#include <chrono>
#include <map>
#include <mutex>

namespace corvane::commands {
namespace {

using Text = std::string;
using OrderedResult = std::expected<json::Ordered, std::string>;
using storage::TimelineItem;

// The `tool` argument of session_store_append_tool.
struct ToolEntryInput {
  TimelineItem::Tool tool;

  static std::expected<ToolEntryInput, std::string> read_json(const json::Ordered& j) {
    ToolEntryInput in;
    auto& t = in.tool;
    std::string status;
    auto ok = json::RecordReader("ToolEntryInput")
                  .required("toolUseId", t.tool_use_id)
                  .required("name", t.name)
                  .required("command", t.command)
                  .optional("explanation", t.explanation)
                  .required("input", t.input)
                  .required("status", status)
                  .required("createdAt", t.created_at)
                  .required("updatedAt", t.updated_at)
                  .read(j);
    if (!ok) return std::unexpected(ok.error());
    t.status = storage::tool_status_from_text(status);
    return in;
  }
};

// The `entry` argument of session_store_append_tool_log and
// session_store_replace_tool_with_log.
struct ToolLogEntryInput {
  TimelineItem::ToolLog log;

  static std::expected<ToolLogEntryInput, std::string> read_json(const json::Ordered& j) {
    ToolLogEntryInput in;
    auto& l = in.log;
    auto ok = json::RecordReader("ToolLogEntryInput")
                  .required("toolUseId", l.tool_use_id)
                  .required("name", l.name)
                  .optional("command", l.command)
                  .required("result", l.result)
                  .required("createdAt", l.created_at)
                  .optional("input", l.input)
                  .optional("activitySummary", l.activity_summary)
                  .read(j);
    if (!ok) return std::unexpected(ok.error());
    return in;
  }
};

std::expected<std::filesystem::path, std::string> checked_root(const std::optional<Text>& arg,
                                                               const Text& id) {
  auto root = storage::storage_path_from_arg(arg);
  if (auto ok = storage::validate_session_id(id); !ok) return std::unexpected(ok.error());
  return root;
}

// Tells every window that a session changed, so that each page showing it
// reads it again: `busy` when an exchange now holds it or no longer does, with
// the `holder` of that exchange, so that its own view knows the news as its own.
constexpr std::string_view kSessionChangedEvent = "chat-session-changed";

struct ExchangeNews {
  bool busy;
  Text holder;
};

void tell_changed(const Context& ctx, const Text& id,
                  std::optional<ExchangeNews> news = std::nullopt) {
  json::Value payload{{"id", id}};
  if (news) {
    payload["busy"] = news->busy;
    payload["holder"] = news->holder;
  }
  ctx.app().emit(kSessionChangedEvent, std::move(payload));
}

// The shared steps of the timeline commands: a session that cannot be read is
// "Session not found" and is never created; a change is told to every window.
std::expected<void, std::string> change_timeline(
    const Context& ctx, const std::optional<Text>& storage_path, const Text& id,
    const std::function<void(storage::ChatSession&, const std::string&)>& change) {
  auto root = checked_root(storage_path, id);
  if (!root) return std::unexpected(root.error());
  auto changed = storage::modify_session(*root, id, change);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::unexpected(std::string("Session not found"));
  tell_changed(ctx, id);
  return {};
}

// The tool entries this process marked running, each with the window whose
// page runs it (empty when not told). A stored "running" entry that is not
// among them was cut short when an earlier run of the program ended, or when
// the page that ran it loaded anew, and is answered as "interrupted".
class RunningTools {
 public:
  void set(const std::filesystem::path& root, const Text& session, const Text& tool, bool running,
           const Text& window) {
    std::lock_guard lock(mutex_);
    if (!running) {
      windows_.erase(key(root, session, tool));
      return;
    }
    auto [it, added] = windows_.try_emplace(key(root, session, tool), window);
    if (!window.empty()) it->second = window;
  }

  // The page of `window` loaded anew: nothing it marked runs for anyone any more.
  void release_window(const Text& window) {
    std::lock_guard lock(mutex_);
    std::erase_if(windows_, [&](const auto& entry) { return entry.second == window; });
  }

  void mark_interrupted(const std::filesystem::path& root, storage::ChatSession& s) {
    std::lock_guard lock(mutex_);
    for (auto& item : s.messages) {
      auto* t = std::get_if<TimelineItem::Tool>(&item.kind);
      if (t != nullptr && t->status == storage::ToolRunStatus::kRunning &&
          !windows_.contains(key(root, s.id, t->tool_use_id))) {
        t->status = storage::ToolRunStatus::kInterrupted;
      }
    }
  }

 private:
  static Text key(const std::filesystem::path& root, const Text& session, const Text& tool) {
    Text k = root.string();
    k.push_back('\0');
    k += session;
    k.push_back('\0');
    k += tool;
    return k;
  }

  std::mutex mutex_;
  std::map<Text, Text> windows_;
};

RunningTools& running_tools() {
  static RunningTools tools;
  return tools;
}

// One exchange with the chat server at a time per session, whichever window
// sends it: a page claims the session for its exchange and releases it at the
// end. A claim its holder stops renewing (its window closed, its page gone)
// lapses, and a window whose page loads anew drops the claims of its old page.
class ExchangeClaims {
 public:
  static constexpr std::chrono::seconds kLapse{20};

  // Whether `holder` has the session now (again, when it had it).
  bool claim(const std::filesystem::path& root, const Text& session, const Text& holder,
             const Text& window) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    auto [it, added] = claims_.try_emplace(key(root, session));
    if (!added && it->second.holder != holder && it->second.until > now) return false;
    it->second = Claim{holder, window, now + kLapse};
    return true;
  }

  // Answers whether the holder had it.
  bool release(const std::filesystem::path& root, const Text& session, const Text& holder) {
    std::lock_guard lock(mutex_);
    auto it = claims_.find(key(root, session));
    if (it == claims_.end() || it->second.holder != holder) return false;
    claims_.erase(it);
    return true;
  }

  void release_window(const Text& window) {
    std::lock_guard lock(mutex_);
    std::erase_if(claims_, [&](const auto& entry) { return entry.second.window == window; });
  }

 private:
  struct Claim {
    Text holder;
    Text window;
    std::chrono::steady_clock::time_point until;
  };

  static Text key(const std::filesystem::path& root, const Text& session) {
    return root.string() + '\0' + session;
  }

  std::mutex mutex_;
  std::map<Text, Claim> claims_;
};

ExchangeClaims& exchange_claims() {
  static ExchangeClaims claims;
  return claims;
}

// The first waiting or running tool entry with this tool use id.
TimelineItem::Tool* find_tool(storage::ChatSession& s, const std::string& tool_use_id,
                              size_t* index = nullptr) {
  for (size_t i = 0; i < s.messages.size(); ++i) {
    auto* t = std::get_if<TimelineItem::Tool>(&s.messages[i].kind);
    if (t != nullptr && t->tool_use_id == tool_use_id) {
      if (index != nullptr) *index = i;
      return t;
    }
  }
  return nullptr;
}

// Whether a tool log with this (non-empty) tool use id is stored, and where.
bool find_log(const storage::ChatSession& s, const std::string& tool_use_id, size_t* index) {
  for (size_t i = 0; i < s.messages.size() && !tool_use_id.empty(); ++i) {
    const auto* l = std::get_if<TimelineItem::ToolLog>(&s.messages[i].kind);
    if (l != nullptr && l->tool_use_id == tool_use_id) {
      *index = i;
      return true;
    }
  }
  return false;
}

void register_session_commands(Router& router) {
  router.task("session_store_list", std::tuple{Optional<Text>{"storagePath"}},
              [](const Context&, std::optional<Text> storage_path) -> OrderedResult {
                auto list = storage::list_sessions(storage::storage_path_from_arg(storage_path));
                if (!list) return std::unexpected(list.error());
                json::Ordered out = json::Ordered::array();
                for (const auto& s : *list) out.push_back(storage::to_json(s));
                return out;
              });
  router.task("session_store_get", std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"}},
              [](const Context&, std::optional<Text> storage_path, Text id) -> OrderedResult {
                auto root = checked_root(storage_path, id);
                if (!root) return std::unexpected(root.error());
                auto session = storage::session_store_get_inner(*root, id);
                if (!session) return json::Ordered(nullptr);
                running_tools().mark_interrupted(*root, *session);
                return storage::to_json(*session);
              });
  router.task(
      "session_store_create", std::tuple{Optional<Text>{"storagePath"}, Optional<Text>{"model"}},
      [](const Context&, std::optional<Text> storage_path,
         std::optional<Text> model) -> OrderedResult {
        auto session =
            storage::create_session(storage::storage_path_from_arg(storage_path), std::move(model));
        if (!session) return std::unexpected(session.error());
        return storage::to_json(*session);
      });
  router.task(
      "session_store_update",
      std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"}, Optional<Text>{"model"}},
      [](const Context&, std::optional<Text> storage_path, Text id,
         std::optional<Text> model) -> OrderedResult {
        auto root = checked_root(storage_path, id);
        if (!root) return std::unexpected(root.error());
        auto changed = storage::modify_session(
            *root, id, [&](storage::ChatSession& s, const std::string&) { s.model = model; });
        if (!changed) return std::unexpected(changed.error());
        return *changed ? storage::to_json(**changed) : json::Ordered(nullptr);
      });
  router.task("session_store_delete",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"}},
              [](const Context&, std::optional<Text> storage_path,
                 Text id) -> std::expected<void, std::string> {
                auto root = checked_root(storage_path, id);
                if (!root) return std::unexpected(root.error());
                storage::delete_session(*root, id);
                return {};
              });
}

void register_timeline_commands(Router& router) {
  router.task(
      "session_store_append_message",
      std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"}, Required<Text>{"role"},
                 Required<Text>{"content"}, Optional<bool>{"cutOff"}, Optional<bool>{"stopped"}},
      [](const Context& ctx, std::optional<Text> storage_path, Text id, Text role, Text content,
         std::optional<bool> cut_off, std::optional<bool> stopped) {
        return change_timeline(
            ctx, storage_path, id, [&](storage::ChatSession& s, const std::string&) {
              s.messages.push_back(TimelineItem{
                  TimelineItem::Message{std::move(role), std::move(content),
                                        cut_off.value_or(false), stopped.value_or(false)}});
            });
      });
  // A message stored for sending that never reached the server is taken out
  // again: only when it is still the last entry, so nothing stored after it is
  // touched. Answers whether it was taken out.
  router.task("session_store_take_back_message",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"},
                         Required<Text>{"role"}, Required<Text>{"content"}},
              [](const Context& ctx, std::optional<Text> storage_path, Text id, Text role,
                 Text content) -> OrderedResult {
                bool taken = false;
                auto changed = change_timeline(
                    ctx, storage_path, id, [&](storage::ChatSession& s, const std::string&) {
                      const auto* m =
                          s.messages.empty()
                              ? nullptr
                              : std::get_if<TimelineItem::Message>(&s.messages.back().kind);
                      if (m == nullptr || m->role != role || m->content != content) return;
                      s.messages.pop_back();
                      taken = true;
                    });
                if (!changed) return std::unexpected(changed.error());
                return json::Ordered(taken);
              });
  // `automatic`: a tool the server runs without asking, stored before it runs.
  router.task("session_store_append_tool",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"},
                         Required<ToolEntryInput>{"tool"}, Optional<bool>{"automatic"}},
              [](const Context& ctx, std::optional<Text> storage_path, Text id, ToolEntryInput tool,
                 std::optional<bool> automatic) {
                tool.tool.automatic = automatic.value_or(false);
                return change_timeline(ctx, storage_path, id,
                                       [&](storage::ChatSession& s, const std::string&) {
                                         s.messages.push_back(TimelineItem{std::move(tool.tool)});
                                       });
              });
  router.task(
      "session_store_append_tool_log",
      std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"},
                 Required<ToolLogEntryInput>{"entry"}},
      [](const Context& ctx, std::optional<Text> storage_path, Text id, ToolLogEntryInput entry) {
        return change_timeline(ctx, storage_path, id,
                               [&](storage::ChatSession& s, const std::string&) {
                                 s.messages.push_back(TimelineItem{std::move(entry.log)});
                               });
      });
  // With `output`, what the run printed so far is kept with the entry; `window`
  // names the window whose page runs it.
  router.task("session_store_set_tool_status",
              std::tuple{Optional<Text>{"storage_path"}, Required<Text>{"id"},
                         Required<Text>{"tool_use_id"}, Required<Text>{"status"},
                         Optional<Text>{"output"}, Optional<Text>{"window"}},
              [](const Context& ctx, std::optional<Text> storage_path, Text id, Text tool_use_id,
                 Text status, std::optional<Text> output, std::optional<Text> window) {
                const auto value = storage::tool_status_from_text(status);
                auto changed = change_timeline(
                    ctx, storage_path, id, [&](storage::ChatSession& s, const std::string& now) {
                      if (auto* t = find_tool(s, tool_use_id)) {
                        t->status = value;
                        t->updated_at = now;
                        if (output) t->output = std::move(*output);
                      }
                    });
                if (changed) {
                  running_tools().set(storage::storage_path_from_arg(storage_path), id, tool_use_id,
                                      value == storage::ToolRunStatus::kRunning,
                                      window.value_or(Text()));
                }
                return changed;
              });
  router.task(
      "session_store_replace_tool_with_log",
      std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"}, Required<Text>{"toolUseId"},
                 Required<ToolLogEntryInput>{"entry"}},
      [](const Context& ctx, std::optional<Text> storage_path, Text id, Text tool_use_id,
         ToolLogEntryInput entry) {
        return change_timeline(
            ctx, storage_path, id, [&](storage::ChatSession& s, const std::string&) {
              TimelineItem log{std::move(entry.log)};
              // A run's log may be stored before the server
              // reports it: the report replaces it.
              size_t at = 0;
              if (find_tool(s, tool_use_id, &at) != nullptr || find_log(s, tool_use_id, &at)) {
                s.messages[at] = std::move(log);
              } else {
                s.messages.push_back(std::move(log));
              }
            });
      });
}

// A window's page loaded (anew): the tool runs its earlier page started are
// ended, as quitting ends them, and what they marked running is answered as
// interrupted from now on. Answers how many runs were ended.
void register_window_commands(Router& router) {
  router.immediate("chat_window_loaded", std::tuple{Required<Text>{"window"}},
                   [](const Context&, Text window) -> OrderedResult {
                     if (window.empty()) return std::unexpected(std::string("window is required"));
                     running_tools().release_window(window);
                     exchange_claims().release_window(window);
                     return json::Ordered(tools::stop_window_runs(window));
                   });
  // An exchange of `holder` (one chat view) begins, or goes on: answers false
  // while another holder's exchange has the session.
  router.immediate("chat_exchange_claim",
                   std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"},
                              Required<Text>{"holder"}, Optional<Text>{"window"}},
                   [](const Context& ctx, std::optional<Text> storage_path, Text id, Text holder,
                      std::optional<Text> window) -> OrderedResult {
                     auto root = checked_root(storage_path, id);
                     if (!root) return std::unexpected(root.error());
                     const bool had =
                         exchange_claims().claim(*root, id, holder, window.value_or(""));
                     if (had) tell_changed(ctx, id, ExchangeNews{true, holder});
                     return json::Ordered(had);
                   });
  router.immediate(
      "chat_exchange_release",
      std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"id"}, Required<Text>{"holder"}},
      [](const Context& ctx, std::optional<Text> storage_path, Text id,
         Text holder) -> std::expected<void, std::string> {
        auto root = checked_root(storage_path, id);
        if (!root) return std::unexpected(root.error());
        if (exchange_claims().release(*root, id, holder))
          tell_changed(ctx, id, ExchangeNews{false, holder});
        return {};
      });
}

void register_pending_commands(Router& router) {
  router.task(
      "chat_pending_save",
      std::tuple{Required<Text>{"storagePath"}, Required<Text>{"sessionId"}, AnyJson{"state"}},
      [](const Context&, Text storage_path, Text session_id, json::Value state) {
        return storage::save_pending(storage_path, session_id, state);
      });
  router.task("chat_pending_load",
              std::tuple{Required<Text>{"storagePath"}, Required<Text>{"sessionId"}},
              [](const Context&, Text storage_path, Text session_id) {
                return storage::load_pending(storage_path, session_id);
              });
  router.task("chat_pending_delete",
              std::tuple{Required<Text>{"storagePath"}, Required<Text>{"sessionId"}},
              [](const Context&, Text storage_path, Text session_id) {
                return storage::delete_pending(storage_path, session_id);
              });
}

}  // namespace

void register_chat_commands(Router& router) {
  register_session_commands(router);
  register_timeline_commands(router);
  register_pending_commands(router);
  register_window_commands(router);
}

}  // namespace corvane::commands
