// The bridge between the pages and the core: commands and services from the
// page, answers and events back to it.
#include "commands/router.hpp"
#include "common/json.hpp"
#include "services/desktop/grant.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::shell {

namespace {

// What start-up sends before any page can listen is held for a window until
// its page subscribes, up to this many per event name (the oldest are dropped
// beyond it). Every other event reaches only the pages listening for it.
constexpr size_t kHeldEventsPerName = 256;

// Events go to a page as script calls of at most about this size: WebKit
// hands a page a script several times faster than a reply value of the same
// size, while a script's cost grows faster than its size beyond about a
// megabyte of events.
constexpr size_t kEventScriptBytes = size_t{1} << 20;
// Answers larger than this go as script calls rather than in the reply, in
// pieces of at most kAnswerPieceBytes (the size that crossed fastest).
constexpr size_t kLargeAnswerBytes = size_t{64} << 10;
constexpr size_t kAnswerPieceBytes = size_t{4} << 20;
// Buffers kept for reuse: how many batches, and the largest kept.
constexpr size_t kSpareBuffers = 8;
constexpr size_t kKeptBufferBytes = size_t{16} << 20;

// Where the piece of `text` starting at `at` ends: at most kAnswerPieceBytes
// on, never inside a UTF-8 sequence.
size_t piece_end(std::string_view text, size_t at) {
  const size_t end = std::min(text.size(), at + kAnswerPieceBytes);
  size_t cut = end;
  while (cut > at && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut > at ? cut : end;
}

// Appends JSON text as a single-quoted script string: JSON text has quotes
// everywhere but apostrophes and backslashes only inside its own strings, and
// no line breaks outside them, so almost nothing needs escaping.
void append_json_text_literal(std::string& out, std::string_view json_text) {
  out += '\'';
  size_t run = 0;
  for (size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    if (c != '\\' && c != '\'') continue;
    out.append(json_text.data() + run, i - run);
    out += '\\';
    out += c;
    run = i + 1;
  }
  out.append(json_text.data() + run, json_text.size() - run);
  out += '\'';
}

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
  // Large answers come as script calls carrying their text in pieces; the
  // reply names the answer to wait for.
  const later = new Map();
  const slot = (id) => {
    let s = later.get(id);
    if (!s) {
      s = { text: "", result: null, wake: null };
      later.set(id, s);
    }
    return s;
  };
  const settle = (id, result) => {
    const s = slot(id);
    s.text = "";
    s.result = result;
    if (s.wake) {
      later.delete(id);
      s.wake(result);
    }
  };
  const awaitLater = (id) => new Promise((wake) => {
    const s = slot(id);
    if (s.result) {
      later.delete(id);
      wake(s.result);
    } else {
      s.wake = wake;
    }
  });
  // Messages and answers cross as JSON text, parsed once on each side.
  const call = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const r = typeof text === "string" ? JSON.parse(text) : null;
    return r && typeof r.later === "number" ? awaitLater(r.later) : r;
  }).then((r) => (r && r.ok ? r.value : Promise.reject(r ? r.error : "no answer")));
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
    answerPiece(id, text) {
      slot(id).text += text;
    },
    // `kind` "text": the pieces are the answer's text; "json": its JSON text.
    answerEnd(id, kind) {
      const text = slot(id).text;
      try {
        settle(id, { ok: true, value: kind === "text" ? text : JSON.parse(text) });
      } catch (e) {
        settle(id, { ok: false, error: String(e) });
      }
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
  // page in the order they were sent, in script calls of about a megabyte.
  if (w.outbox.empty() || w.outbox.back().size() >= kEventScriptBytes) {
    w.outbox.push_back(spare_buffer());
    w.outbox.back() = "[";
  } else {
    w.outbox.back() += ',';
  }
  w.outbox.back() += entry;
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
  auto batches = std::move(w.outbox);
  w.outbox.clear();
  std::string& script = script_buffer_;
  for (auto& batch : batches) {
    script.assign("window.__CORVANE__ && window.__CORVANE__.dispatchAll(");
    script += batch;
    script += "]);";
    run_script(w, script);
    batch.clear();
    if (spare_buffers_.size() < kSpareBuffers && batch.capacity() <= kKeptBufferBytes) {
      spare_buffers_.push_back(std::move(batch));
    }
  }
  release_if_large(script);
}

// Texts of about a megabyte are built for every batch of events and every
// large answer. Their buffers are kept and reused: memory the program has
// written to before is several times cheaper to write than fresh memory.
std::string Desktop::spare_buffer() {
  if (spare_buffers_.empty()) return {};
  std::string buffer = std::move(spare_buffers_.back());
  spare_buffers_.pop_back();
  return buffer;
}

void Desktop::release_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

void Desktop::run_script(Window& w, const std::string& script) {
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
std::string error_envelope(std::string_view error) {
  std::string text = R"({"ok":false,"error":)";
  json::append_string_literal(text, error);
  text += '}';
  return text;
}

std::string value_envelope(std::string_view value_text) {
  std::string text = R"({"ok":true,"value":)";
  text += value_text;
  text += '}';
  return text;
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

template <class V>
void Desktop::answer_result(const std::string& label, WebKitScriptMessageReply* reply,
                            JSCContext* js, const std::expected<V, std::string>& result) {
  if (!result) {
    answer(label, reply, js, error_envelope(result.error()));
    return;
  }
  Window* w = find(label);
  if (w != nullptr && result->is_string()) {
    const auto& text = result->template get_ref<const std::string&>();
    if (text.size() > kLargeAnswerBytes) {
      answer_later(*w, reply, js, text, "text");
      return;
    }
  }
  std::string& value = answer_buffer_;
  value.clear();
  json::append_compact(value, *result);
  if (w != nullptr && value.size() > kLargeAnswerBytes) {
    answer_later(*w, reply, js, value, "json");
  } else {
    answer(label, reply, js, value_envelope(value));
  }
  release_if_large(value);
}

void Desktop::answer_later(Window& w, WebKitScriptMessageReply* reply, JSCContext* js,
                           std::string_view text, std::string_view kind) {
  // The reply names the answer; its text follows in pieces, after the events
  // sent before it.
  const uint64_t id = next_answer_id_++;
  answer(w.label, reply, js, fmt::format(R"({{"later":{}}})", id));
  const std::string call =
      fmt::format("window.__CORVANE__ && window.__CORVANE__.answerPiece({},", id);
  std::string& script = script_buffer_;
  for (size_t at = 0; at < text.size();) {
    const size_t end = piece_end(text, at);
    script.assign(call);
    if (kind == "json") {
      append_json_text_literal(script, text.substr(at, end - at));
    } else {
      json::append_string_literal(script, text.substr(at, end - at));
    }
    script += ");";
    run_script(w, script);
    at = end;
  }
  release_if_large(script);
  run_script(
      w, fmt::format(R"(window.__CORVANE__ && window.__CORVANE__.answerEnd({},"{}");)", id, kind));
}

void Desktop::answer(Window& w, WebKitScriptMessageReply* reply, JSCContext* js,
                     const std::expected<json::Value, std::string>& result) {
  answer_result(w.label, reply, js, result);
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
      answer_result(label, reply, js, result);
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
        answer_result(label, reply, js, result);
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
