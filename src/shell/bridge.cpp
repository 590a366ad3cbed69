// The bridge between the pages and the core: commands and services from the
// page, answers and events back to it.
#include "commands/router.hpp"
#include "common/json.hpp"
#include "services/desktop/grant.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"

#include <fmt/format.h>

namespace corvane::shell {

namespace {

// What start-up sends before any page can listen is held for a window until
// its page subscribes, up to this many per event name (the oldest are dropped
// beyond it). Every other event reaches only the pages listening for it.
constexpr size_t kHeldEventsPerName = 256;

bool held_until_listened(std::string_view name) {
  return name == "deep-link-install" || name == "open-basis-folder";
}

}  // namespace

// The script every page of the application gets before its own scripts run:
// the window's label, the page's settings and the bridge to the core.
std::string bridge_script(const BridgeSettings& settings) {
  static constexpr std::string_view kBody = R"JS(
(() => {
  if (window.__CORVANE__) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const listeners = new Map();
  let nextId = 1;
  // Messages and answers cross as JSON text, parsed once on each side.
  const call = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const r = typeof text === "string" ? JSON.parse(text) : null;
    return r && r.ok ? r.value : Promise.reject(r ? r.error : "no answer");
  });
  const bridge = {
    label: LABEL,
    insideShell: true,
    fileBase: FILE_BASE,
    chatServerUrl: CHAT_SERVER_URL,
    automation: AUTOMATION,
    invoke: (cmd, args) => call({ kind: "invoke", cmd: String(cmd),
      args: args === undefined ? {} : args }),
    service: (service, operation, args) => call({ kind: "service",
      service: String(service), operation: String(operation),
      args: args === undefined ? {} : args }),
    listen(event, fn) {
      event = String(event);
      let set = listeners.get(event);
      const first = !set;
      if (first) {
        set = new Map();
        listeners.set(event, set);
      }
      const id = nextId++;
      set.set(id, fn);
      const unlisten = () => { set.delete(id); };
      if (!first) return Promise.resolve(unlisten);
      return call({ kind: "listen", event }).then(() => unlisten, (e) => {
        set.delete(id);
        listeners.delete(event);
        throw e;
      });
    },
    dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of Array.from(set.values())) {
        try { fn({ event, payload }); } catch (e) { console.error(e); }
      }
    },
    // Events come in batches of [name, payload] pairs, in the order sent.
    dispatchAll(batch) {
      for (const [event, payload] of batch) bridge.dispatch(event, payload);
    },
  };
  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze(bridge), writable: false, configurable: false,
  });
})();
)JS";
  std::string body(kBody);
  const auto put = [&body](std::string_view name, const json::Value& value) {
    body.replace(body.find(name), name.size(), json::dump_compact(value));
  };
  put("LABEL", json::Value(settings.label));
  put("FILE_BASE", json::Value(settings.file_base));
  put("CHAT_SERVER_URL",
      settings.chat_server_url ? json::Value(*settings.chat_server_url) : json::Value(nullptr));
  put("AUTOMATION", json::Value(settings.automation));
  return body;
}

bool is_app_address(std::string_view uri) {
  const std::string prefix = fmt::format("{}/", kPageOrigin);
  return uri.starts_with(prefix) || uri == kPageOrigin;
}
void Desktop::emit(std::string_view name, json::Value payload) {
  post_to_main(
      [this, name = std::string(name), payload = std::move(payload)] { emit_now(name, payload); });
}

void Desktop::emit_now(const std::string& name, const json::Value& payload) {
  // One text for every window: ["name",payload].
  std::string entry;
  for (const auto& label : window_order_) {
    Window* w = find(label);
    if (w == nullptr) continue;
    if (entry.empty()) entry = event_entry(name, payload);
    deliver(*w, name, entry);
  }
}

std::string Desktop::event_entry(const std::string& name, const json::Value& payload) {
  std::string entry = "[";
  entry += json::dump_compact(json::Value(name));
  entry += ',';
  entry += json::dump_compact(payload);
  entry += ']';
  return entry;
}

void Desktop::deliver(Window& w, const std::string& name, const std::string& entry) {
  if (!w.subscribed.contains(name)) {
    // Once the window's first page has loaded, nothing more is held for it.
    if (w.loaded_once || !held_until_listened(name)) return;
    auto& queue = w.held[name];
    queue.push_back(entry);
    if (queue.size() > kHeldEventsPerName) queue.pop_front();
    return;
  }
  // Events wait for the end of this turn of the main loop and then go to the
  // page in one script call per window, in the order they were sent.
  w.outbox += w.outbox.empty() ? "[" : ",";
  w.outbox += entry;
  if (!events_flush_scheduled_) {
    events_flush_scheduled_ = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Desktop*>(data);
          self->events_flush_scheduled_ = false;
          for (const auto& label : self->window_order_) {
            if (Window* win = self->find(label)) self->flush_events(*win);
          }
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void Desktop::flush_events(Window& w) {
  if (w.outbox.empty()) return;
  std::string script = "window.__CORVANE__ && window.__CORVANE__.dispatchAll(";
  script += w.outbox;
  script += "]);";
  w.outbox.clear();
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Desktop::on_listen(Window& w, const std::string& name) {
  if (!w.subscribed.insert(name).second) return;
  auto it = w.held.find(name);
  if (it == w.held.end()) return;
  auto queue = std::move(it->second);
  w.held.erase(it);
  for (const auto& entry : queue) deliver(w, name, entry);
}

void Desktop::emit_to(std::string label, std::string name, json::Value payload) {
  post_to_main(
      [this, label = std::move(label), name = std::move(name), payload = std::move(payload)] {
        if (Window* w = find(label)) deliver(*w, name, event_entry(name, payload));
      });
}

// ---------------------------------------------------------------------------
// Page requests and messages

namespace {

// The reply envelope as text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string envelope_text(const std::expected<std::string, std::string>& value_text) {
  if (!value_text) {
    return fmt::format(R"({{"ok":false,"error":{}}})",
                       json::dump_compact(json::Value(value_text.error())));
  }
  std::string text = R"({"ok":true,"value":)";
  text += *value_text;
  text += '}';
  return text;
}

std::expected<std::string, std::string> value_text(
    const std::expected<json::Value, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return json::dump_compact(*result);
}

}  // namespace

void Desktop::answer(const std::string& label, WebKitScriptMessageReply* reply, JSCContext* js,
                     const std::string& envelope) {
  // Events sent before the answer reach the page before it.
  if (Window* w = find(label)) flush_events(*w);
  JSCValue* value = jsc_value_new_string(js, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void Desktop::answer(Window& w, WebKitScriptMessageReply* reply, JSCContext* js,
                     const std::expected<json::Value, std::string>& result) {
  answer(w.label, reply, js, envelope_text(value_text(result)));
}

void Desktop::on_script_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !is_app_address(uri)) {
    answer(w, reply, js,
           std::unexpected(std::string("the bridge is only open to the application")));
    return;
  }
  // The page's bridge sends its messages as JSON text.
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  json::Value message = text != nullptr ? json::Value::parse(text, nullptr, false)
                                        : json::Value(json::Value::value_t::discarded);
  g_free(text);
  if (message.is_discarded() || !message.is_object()) {
    answer(w, reply, js, std::unexpected(std::string("malformed bridge message")));
    return;
  }
  const auto kind = message.value("kind", std::string());
  if (kind == "invoke") {
    auto name = message.value("cmd", std::string());
    auto args = message.find("args");
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    commands::Call call;
    call.payload = args != message.end() ? std::move(*args) : json::Value(json::Value::object());
    call.reply = [this, label = w.label, reply, js](commands::Answer result) {
      std::expected<std::string, std::string> text =
          result ? std::expected<std::string, std::string>(json::dump_compact(*result))
                 : std::unexpected(std::move(result.error()));
      answer(label, reply, js, envelope_text(text));
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (!router_.has(name)) {
      call.reply(std::unexpected(commands::not_found_text(name)));
      return;
    }
    call.name = std::move(name);
    router_.route(std::move(call));
    return;
  }
  if (kind == "listen") {
    if (auto ok = desktop::check_call("event", "listen", w.label, true); !ok) {
      answer(w, reply, js, std::unexpected(ok.error()));
      return;
    }
    on_listen(w, message.value("event", std::string()));
    answer(w, reply, js, json::Value(nullptr));
    return;
  }
  if (kind == "service") {
    const auto service = message.value("service", std::string());
    const auto operation = message.value("operation", std::string());
    if (auto ok = desktop::check_call(service, operation, w.label, true); !ok) {
      answer(w, reply, js, std::unexpected(ok.error()));
      return;
    }
    auto it = services_.find({service, operation});
    if (it == services_.end()) {
      answer(w, reply, js,
             std::unexpected(fmt::format("{}.{} is not available", service, operation)));
      return;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    ServiceCall call;
    call.label = w.label;
    call.service = service;
    call.operation = operation;
    call.args = message.contains("args") ? std::move(message["args"]) : json::Value::object();
    call.reply = [this, label = w.label, reply,
                  js](std::expected<json::Value, std::string> result) {
      auto finish = [this, label, reply, js, result = std::move(result)] {
        answer(label, reply, js, envelope_text(value_text(result)));
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      };
      if (on_main_thread()) {
        finish();
      } else {
        post_to_main(std::move(finish));
      }
    };
    it->second(std::move(call));
    return;
  }
  answer(w, reply, js, std::unexpected(fmt::format("unknown bridge message `{}`", kind)));
}

}  // namespace corvane::shell
