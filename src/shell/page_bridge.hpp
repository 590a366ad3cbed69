#pragma once
// The bridge between the pages and the core: commands, services and
// subscriptions from a page; answers and events back to it.

#include "commands/router.hpp"
#include "common/json.hpp"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::shell {

// The origin every window's page is served from.
inline constexpr std::string_view kPageScheme = "corvane-app";
inline constexpr std::string_view kPageOrigin = "corvane-app://localhost";

// Whether `uri` is a page of the application.
bool is_app_address(std::string_view uri);

// A service the pages may call besides the core's commands (file system,
// dialogs, zoom, ...). It answers through `reply` exactly once, on the main
// thread.
struct ServiceCall {
  std::string label;  // the calling window
  std::string service;
  std::string operation;
  json::Value args;
  std::function<void(std::expected<json::Value, std::string>)> reply;
};
using ServiceHandler = std::function<void(ServiceCall)>;

// The argument `key` of a service call; null when the call carries none. Only
// the keys the service table lists for the operation are read: another is
// null, with a line on standard error, so the table the page is tested
// against holds every key the shell reads.
const json::Value* service_arg(const ServiceCall& call, std::string_view key);

// What a page learns of its window and the program before its scripts run.
struct BridgeSettings {
  std::string label;
  std::string file_base;                       // address prefix of local files
  std::optional<std::string> chat_server_url;  // as configured, or none
  bool automation = false;                     // driven by WebDriver (test handles)
};
// The script every page of the application gets before its own scripts run:
// the window's label, the page's settings and the bridge to the core.
std::string bridge_script(const BridgeSettings& settings);

// Carries commands and services from the pages to the core and the answers
// and events back. Every method runs on the main thread unless it says
// otherwise.
class PageBridge {
 public:
  // A window's page as the bridge sees it.
  struct Page {
    std::string label;
    WebKitWebView* view = nullptr;
    PageBridge* bridge = nullptr;
    bool loaded_once = false;  // the first page has finished loading
    std::set<std::string, std::less<>> subscribed;
    // Start-up events held until the page listens, as ["name",payload] texts.
    std::map<std::string, std::deque<std::string>, std::less<>> held;
    // Events waiting for the end of this turn of the main loop: texts of JSON
    // arrays without their closing brackets, one per script call.
    std::vector<std::string> outbox;
  };

  // Where the bridge finds the pages of the open windows.
  class Pages {
   public:
    virtual ~Pages() = default;
    // The page of a window that is open, or null.
    virtual Page* find_page(std::string_view label) const = 0;
    // The labels of the windows, in the order they were made.
    virtual const std::vector<std::string>& page_order() const = 0;
  };

  PageBridge(commands::Router& router, const Pages& pages) : router_(router), pages_(pages) {}
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Shell services the pages may call, checked against the grant.
  void add_service(std::string service, std::string operation, ServiceHandler handler);

  // Any thread. Broadcast to every window, in emission order.
  void emit(std::string_view name, json::Value payload);
  // Sends `name` to the page of one window only (any thread).
  void emit_to(std::string label, std::string name, json::Value payload);

  // Gives the pages loaded through `content` the bridge script and sends
  // their messages to this bridge, as `page`'s.
  void attach(Page& page, WebKitUserContentManager* content, const BridgeSettings& settings);
  // Follows the loads of the page's view: a page that loads anew subscribes
  // anew. The view must be set.
  void watch_loads(Page& page);

 private:
  class CallEvents;
  struct Quote;

  void emit_now(const std::string& name, const json::Value& payload, const Page* tagged = nullptr,
                uint64_t tag = 0);
  static std::string event_entry(const std::string& name, const json::Value& payload);
  void deliver(Page& w, const std::string& name, const std::string& entry, uint64_t tag = 0);
  void flush_events(Page& w);
  void on_script_message(Page& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_listen(Page& w, const std::string& name);
  void answer(const std::string& label, WebKitScriptMessageReply* reply, JSCContext* js,
              const std::string& envelope);
  void answer(Page& w, WebKitScriptMessageReply* reply, JSCContext* js,
              const std::expected<json::Value, std::string>& result);
  template <class V>
  void answer_result(const std::string& label, WebKitScriptMessageReply* reply, JSCContext* js,
                     const std::expected<V, std::string>& result, CallEvents* events = nullptr);
  void answer_later(Page& w, WebKitScriptMessageReply* reply, JSCContext* js, std::string_view text,
                    std::string_view kind, const Quote* quote = nullptr);
  void run_script(Page& w, const std::string& script);
  std::string spare_buffer();
  static void release_if_large(std::string& buffer);

  commands::Router& router_;
  const Pages& pages_;
  std::map<std::pair<std::string, std::string>, ServiceHandler> services_;
  bool events_flush_scheduled_ = false;
  uint64_t next_answer_id_ = 1;
  // Text buffers of the main loop, kept for reuse (see page_bridge.cpp).
  std::string answer_buffer_;
  std::string script_buffer_;
  std::vector<std::string> spare_buffers_;
};

}  // namespace corvane::shell
