// The bridge between the pages and the core: commands and services from the
// page, answers and events back to it.
#include "shell/page_bridge.hpp"

#include "commands/router.hpp"
#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "services/desktop/grant.hpp"
#include "services/desktop/service_table.hpp"
#include "shell/main_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

// page_bridge.js, embedded by page_bridge_script.S.
extern "C" {
extern const char corvane_page_bridge_js_start[];
extern const char corvane_page_bridge_js_end[];
}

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

// Texts sent in pieces are numbered across all calls and windows.
std::atomic<uint64_t> next_text{1};

// The longest head or tail around a quoted text that an answer may have.
constexpr size_t kQuoteFrameBytes = size_t{64} << 10;

}  // namespace

// Where a call's answer quotes a text its events carried to the calling page.
struct PageBridge::Quote {
  uint64_t text = 0;
  const char* data = nullptr;  // the answer's buffer, to know it again
  size_t size = 0;
  size_t at = 0;
  size_t length = 0;
  size_t lead = 0;
  size_t trail = 0;
  std::string head;  // the answer's bytes before and after the quoted text
  std::string tail;
};

// The events of one command call from a page. The pieces of a text go to the
// calling page tagged with the text's number, and the page keeps them until
// the call's answer: an answer that is such a text, JSON-escaped inside a
// short frame, then crosses as its frame and the order to quote the pieces.
// A text any piece of which missed the page (the page was not listening
// then, or was reloaded) is not quoted.
class PageBridge::CallEvents final : public AppHandle,
                                     public std::enable_shared_from_this<CallEvents> {
 public:
  CallEvents(PageBridge& bridge, std::string label) : bridge_(bridge), label_(std::move(label)) {}

  void emit(std::string_view name, json::Value payload) override {
    bridge_.emit(name, std::move(payload));
  }

  uint64_t open_text() override { return next_text.fetch_add(1); }

  void emit_piece(std::string_view name, json::Value payload, uint64_t text) override {
    post_to_main(
        [self = shared_from_this(), name = std::string(name), payload = std::move(payload), text] {
          PageBridge& b = self->bridge_;
          Page* w = b.pages_.find_page(self->label_);
          const bool tagged = !self->answered_ && w != nullptr && w->subscribed.contains(name);
          auto [it, added] = self->texts_.try_emplace(text);
          (tagged ? it->second.some : it->second.missed) = true;
          b.emit_now(name, payload, tagged ? w : nullptr, text);
        });
  }

  void quote(uint64_t text, const std::string& answer, size_t at, size_t size, size_t lead,
             size_t trail) override {
    if (at + size > answer.size() || at > kQuoteFrameBytes ||
        answer.size() - at - size > kQuoteFrameBytes) {
      return;
    }
    Quote q{.text = text,
            .data = answer.data(),
            .size = answer.size(),
            .at = at,
            .length = size,
            .lead = lead,
            .trail = trail,
            .head = answer.substr(0, at),
            .tail = answer.substr(at + size)};
    post_to_main([self = shared_from_this(), q = std::move(q)]() mutable {
      self->quotes_.push_back(std::move(q));
    });
  }

  // The quote that `answer` is, when the page holds every piece of its text.
  const Quote* quote_for(std::string_view answer) const {
    for (const auto& q : quotes_) {
      if (q.data != answer.data() || q.size != answer.size()) continue;
      auto it = texts_.find(q.text);
      if (it == texts_.end() || it->second.missed) continue;
      if (answer.substr(0, q.at) != q.head || answer.substr(q.at + q.length) != q.tail) continue;
      return &q;
    }
    return nullptr;
  }

  // After the answer: the page lets go of the texts it kept for this call
  // (a quoted one it has used already), and later pieces go untagged.
  void answered(const Quote* used) {
    answered_ = true;
    std::string list;
    for (const auto& [text, sent] : texts_) {
      if (!sent.some || (used != nullptr && used->text == text)) continue;
      list += list.empty() ? "" : ",";
      list += std::to_string(text);
    }
    if (list.empty()) return;
    if (Page* w = bridge_.pages_.find_page(label_)) {
      bridge_.run_script(
          *w, fmt::format("window.__CORVANE__ && window.__CORVANE__.dropTexts([{}]);", list));
    }
  }

 private:
  PageBridge& bridge_;
  std::string label_;
  // Main thread only: each text sent, whether some of its pieces reached the
  // page and whether some missed it.
  struct Sent {
    bool some = false;
    bool missed = false;
  };
  std::map<uint64_t, Sent> texts_;
  std::vector<Quote> quotes_;
  bool answered_ = false;
};

std::string bridge_script(const BridgeSettings& settings) {
  // The script file is a function of the page's settings; the page calls it
  // with them.
  std::string body(corvane_page_bridge_js_start,
                   static_cast<size_t>(corvane_page_bridge_js_end - corvane_page_bridge_js_start));
  body += "(";
  json::append_compact(
      body, json::Value{
                {"label", settings.label},
                {"fileBase", settings.file_base},
                {"chatServerUrl", settings.chat_server_url ? json::Value(*settings.chat_server_url)
                                                           : json::Value(nullptr)},
                {"automation", settings.automation},
            });
  body += ");\n";
  return body;
}

bool is_app_address(std::string_view uri) {
  const std::string prefix = fmt::format("{}/", kPageOrigin);
  return uri.starts_with(prefix) || uri == kPageOrigin;
}

const json::Value* service_arg(const ServiceCall& call, std::string_view key) {
  // A key the table does not list is never read, even from a handler's later
  // callback, where nothing could catch an exception: the service sees no
  // value, and the mistake is told.
  if (!desktop::reads_key(call.service, call.operation, key)) {
    std::fprintf(stderr, "%s.%s reads `%.*s`, a key the service table does not list\n",
                 call.service.c_str(), call.operation.c_str(), static_cast<int>(key.size()),
                 key.data());
    return nullptr;
  }
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

void PageBridge::add_service(std::string service, std::string operation, ServiceHandler handler) {
  // The pages' tests know the shell's services from the service table only.
  if (desktop::find_service_operation(service, operation) == nullptr) {
    throw std::logic_error(fmt::format("{}.{} is not in the service table", service, operation));
  }
  services_[{std::move(service), std::move(operation)}] = std::move(handler);
}

void PageBridge::attach(Page& page, WebKitUserContentManager* content,
                        const BridgeSettings& settings) {
  page.bridge = this;
  const std::string script = bridge_script(settings);
  const std::string allowed_pattern = fmt::format("{}/*", kPageOrigin);
  const char* allow_list[] = {allowed_pattern.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvane",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corvane",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* page = static_cast<Page*>(data);
                     page->bridge->on_script_message(*page, value, reply);
                     return TRUE;
                   }),
                   &page);
}

void PageBridge::watch_loads(Page& page) {
  // A page that loads anew subscribes anew.
  g_signal_connect(page.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* page = static_cast<Page*>(data);
                     if (event == WEBKIT_LOAD_COMMITTED) page->subscribed.clear();
                     if (event == WEBKIT_LOAD_FINISHED) page->loaded_once = true;
                   }),
                   &page);
}

void PageBridge::emit(std::string_view name, json::Value payload) {
  post_to_main(
      [this, name = std::string(name), payload = std::move(payload)] { emit_now(name, payload); });
}

void PageBridge::emit_now(const std::string& name, const json::Value& payload, const Page* tagged,
                          uint64_t tag) {
  // One text for every window: ["name",payload], with `tag` for `tagged`.
  std::string entry;
  for (const auto& label : pages_.page_order()) {
    Page* w = pages_.find_page(label);
    if (w == nullptr) continue;
    if (entry.empty()) entry = event_entry(name, payload);
    deliver(*w, name, entry, w == tagged ? tag : 0);
  }
}

std::string PageBridge::event_entry(const std::string& name, const json::Value& payload) {
  std::string entry = "[";
  entry += json::dump_compact(json::Value(name));
  entry += ',';
  entry += json::dump_compact(payload);
  entry += ']';
  return entry;
}

void PageBridge::deliver(Page& w, const std::string& name, const std::string& entry, uint64_t tag) {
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
  if (tag == 0) {
    w.outbox.back() += entry;
  } else {
    w.outbox.back().append(entry, 0, entry.size() - 1);
    fmt::format_to(std::back_inserter(w.outbox.back()), ",{}]", tag);
  }
  if (!events_flush_scheduled_) {
    events_flush_scheduled_ = true;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<PageBridge*>(data);
          self->events_flush_scheduled_ = false;
          for (const auto& label : self->pages_.page_order()) {
            if (Page* win = self->pages_.find_page(label)) self->flush_events(*win);
          }
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void PageBridge::flush_events(Page& w) {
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
std::string PageBridge::spare_buffer() {
  if (spare_buffers_.empty()) return {};
  std::string buffer = std::move(spare_buffers_.back());
  spare_buffers_.pop_back();
  return buffer;
}

void PageBridge::release_if_large(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

void PageBridge::run_script(Page& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageBridge::on_listen(Page& w, const std::string& name) {
  if (!w.subscribed.insert(name).second) return;
  auto it = w.held.find(name);
  if (it == w.held.end()) return;
  auto queue = std::move(it->second);
  w.held.erase(it);
  for (const auto& entry : queue) deliver(w, name, entry);
}

void PageBridge::emit_to(std::string label, std::string name, json::Value payload) {
  post_to_main(
      [this, label = std::move(label), name = std::move(name), payload = std::move(payload)] {
        if (Page* w = pages_.find_page(label)) deliver(*w, name, event_entry(name, payload));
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

void PageBridge::answer(const std::string& label, WebKitScriptMessageReply* reply, JSCContext* js,
                        const std::string& envelope) {
  // Events sent before the answer reach the page before it.
  if (Page* w = pages_.find_page(label)) flush_events(*w);
  JSCValue* value = jsc_value_new_string(js, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

template <class V>
void PageBridge::answer_result(const std::string& label, WebKitScriptMessageReply* reply,
                               JSCContext* js, const std::expected<V, std::string>& result,
                               CallEvents* events) {
  const Quote* quote = nullptr;
  auto done = [&] {
    if (events != nullptr) events->answered(quote);
  };
  if (!result) {
    answer(label, reply, js, error_envelope(result.error()));
    done();
    return;
  }
  Page* w = pages_.find_page(label);
  if (w != nullptr && result->is_string()) {
    const auto& text = result->template get_ref<const std::string&>();
    if (text.size() > kLargeAnswerBytes) {
      if (events != nullptr) quote = events->quote_for(text);
      answer_later(*w, reply, js, text, "text", quote);
      done();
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
  done();
}

void PageBridge::answer_later(Page& w, WebKitScriptMessageReply* reply, JSCContext* js,
                              std::string_view text, std::string_view kind, const Quote* quote) {
  // The reply names the answer; its text follows in pieces, after the events
  // sent before it. A quoted text is not sent again: the page has its pieces.
  const uint64_t id = next_answer_id_++;
  answer(w.label, reply, js, fmt::format(R"({{"later":{}}})", id));
  const std::string call =
      fmt::format("window.__CORVANE__ && window.__CORVANE__.answerPiece({},", id);
  std::string& script = script_buffer_;
  const auto send = [&](size_t from, size_t to) {
    for (size_t at = from; at < to;) {
      const size_t end = std::min(to, piece_end(text, at));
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
  };
  if (quote == nullptr) {
    send(0, text.size());
  } else {
    send(0, quote->at);
    // Every escape starts with a backslash, and a backslash is escaped.
    const std::string_view body = text.substr(quote->at, quote->length);
    const bool escaped = body.find('\\') != std::string_view::npos;
    run_script(
        w, fmt::format("window.__CORVANE__ && window.__CORVANE__.answerQuote({},{},{},{},{});", id,
                       quote->text, quote->lead, quote->trail, escaped));
    send(quote->at + quote->length, text.size());
  }
  release_if_large(script);
  run_script(
      w, fmt::format(R"(window.__CORVANE__ && window.__CORVANE__.answerEnd({},"{}");)", id, kind));
}

void PageBridge::answer(Page& w, WebKitScriptMessageReply* reply, JSCContext* js,
                        const std::expected<json::Value, std::string>& result) {
  answer_result(w.label, reply, js, result);
}

void PageBridge::on_script_message(Page& w, JSCValue* value, WebKitScriptMessageReply* reply) {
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
    std::shared_ptr<CallEvents> events;
    if (router_.call_scoped(name)) {
      events = std::make_shared<CallEvents>(*this, w.label);
      call.app = events;
    }
    call.reply = [this, label = w.label, reply, js, events](commands::Answer result) {
      answer_result(label, reply, js, result, events.get());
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
    auto fail = call.reply;
    try {
      it->second(std::move(call));
    } catch (const std::exception& ex) {
      fail(std::unexpected(std::string(ex.what())));
    }
    return;
  }
  answer(w, reply, js, std::unexpected(fmt::format("unknown bridge message `{}`", kind)));
}

}  // namespace corvane::shell
