// Routing a call to its command: lookup, argument decoding and the answer.
#include "commands/router.hpp"

#include <algorithm>
#include <exception>

namespace corvane::commands {

// Finds the command for a call, runs its body either at once or on the task runtime, and posts the
// answer to the host. The text functions build the messages for unknown commands and bad
// arguments. The entries are read without a lock, so registration and marking must be finished
// before calls are routed.
std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}
std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}
// A bad `input` for models_run reads: invalid args `input` for command `models_run`: followed by
// the decoder's detail.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}
std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

namespace {

// Turns an exception from decoding or from the body into an error answer, so a call that throws
// still gets its reply.
Answer run_guarded(const std::function<Answer(const Context&, const Payload&)>& run,
                   const Context& ctx, const Payload& payload) {
  try {
    return run(ctx, payload);
  } catch (const std::exception& ex) {
    return std::unexpected(std::string(ex.what()));
  } catch (...) {
    return std::unexpected(std::string("command failed with an unknown error"));
  }
}

}  // namespace

bool Router::route(Call call) const {
  auto it = entries_.find(call.name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  std::shared_ptr<AppHandle> app = call.app;
  Host& host = host_;
  if (entry.delivery == Delivery::kImmediate) {
    AppHandle& handle = app ? *app : host.app();
    Answer answer = run_guarded(entry.run, Context(handle, *this), call.payload);
    // Even an immediate answer is posted and not delivered directly; otherwise it would overtake
    // events the body has already posted.
    host.post([reply = std::move(call.reply), answer = std::move(answer)]() mutable {
      // A call without a reply still runs its command; only the answer is dropped.
      if (reply) reply(std::move(answer));
    });
    return true;
  }
  // The task owns the call, which keeps its app handle alive while the body runs. It only refers
  // to the router, the entry and the host, so these must outlive it and the command must not be
  // registered again meanwhile.
  host.runtime().spawn([this, &entry, &host, call = std::move(call)]() mutable {
    AppHandle& handle = call.app ? *call.app : host.app();
    Answer answer = run_guarded(entry.run, Context(handle, *this), call.payload);
    host.post([reply = std::move(call.reply), answer = std::move(answer)]() mutable {
      if (reply) reply(std::move(answer));
    });
  });
  return true;
}

void Router::mark_call_scoped(std::string_view name) {
  // An unknown name is ignored, so mark a command after adding it. Adding it again clears the
  // mark.
  if (auto it = entries_.find(std::string(name)); it != entries_.end()) {
    it->second.call_scoped = true;
  }
}

bool Router::call_scoped(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it != entries_.end() && it->second.call_scoped;
}

std::vector<std::string> Router::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : entries_) out.push_back(name);
  // The map has no fixed order; sorting makes the list stable.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::vector<std::string>> Router::keys(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  // No value means an unknown command; a command without arguments gives an empty list.
  if (it == entries_.end()) return std::nullopt;
  return it->second.keys;
}

std::optional<Router::Delivery> Router::delivery(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second.delivery;
}

}  // namespace corvane::commands
