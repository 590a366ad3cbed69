#include "shell/desktop.hpp"

#include "common/json.hpp"
#include "common/tasks.hpp"
#include "services/desktop/config_dir.hpp"
#include "services/desktop/deep_link.hpp"
#include "services/desktop/grant.hpp"
#include "services/desktop/recent_folders.hpp"
#include "services/desktop/window_manifest.hpp"
#include "services/desktop/window_state.hpp"
#include "shell/main_loop.hpp"
#include "shell/tray.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace corvane::shell {

namespace {

// Events a window's page has not subscribed to yet are held for it, up to
// this many per event name (the oldest are dropped beyond it).
constexpr size_t kHeldEventsPerName = 256;

// Starts a short-lived thread that is never joined; a thread that cannot be
// started ends the program.
template <class Fn>
void spawn_detached(Fn fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
}

// The script every page of the application gets before its own scripts run:
// the window's label and the bridge to the core.
std::string bridge_script(std::string_view label, std::string_view file_base) {
  static constexpr std::string_view kBody = R"JS(
(() => {
  if (window.__CORVANE__) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.corvane;
  if (!handler) return;
  const listeners = new Map();
  let nextId = 1;
  const call = (message) => handler.postMessage(message).then((r) =>
    r && r.ok ? r.value : Promise.reject(r ? r.error : "no answer"));
  const bridge = {
    label: LABEL,
    insideShell: true,
    fileBase: FILE_BASE,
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
  };
  Object.defineProperty(window, "__CORVANE__", {
    value: Object.freeze(bridge), writable: false, configurable: false,
  });
})();
)JS";
  std::string body(kBody);
  const std::string label_json = json::dump_compact(json::Value(std::string(label)));
  body.replace(body.find("LABEL"), 5, label_json);
  const std::string base_json = json::dump_compact(json::Value(std::string(file_base)));
  body.replace(body.find("FILE_BASE"), 9, base_json);
  return body;
}

bool is_app_address(std::string_view uri) {
  const std::string prefix = fmt::format("{}/", kPageOrigin);
  return uri.starts_with(prefix) || uri == kPageOrigin;
}

bool is_external_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

std::filesystem::path config_dir_or_empty() {
  auto dir = desktop::config_dir();
  return dir ? *dir : std::filesystem::path();
}

}  // namespace

struct Desktop::Window {
  Desktop* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool secondary_close = false;
  bool destroyed = false;  // GTK has torn the widgets down
  std::set<std::string, std::less<>> subscribed;
  std::map<std::string, std::deque<json::Value>, std::less<>> held;
};

Desktop::Desktop(AppContext context, Options options)
    : context_(std::move(context)), options_(std::move(options)), router_(*this) {}

Desktop::~Desktop() = default;

void Desktop::post(std::function<void()> fn) {
  post_to_main(std::move(fn));
}

void Desktop::emit(std::string_view name, json::Value payload) {
  post_to_main(
      [this, name = std::string(name), payload = std::move(payload)] { emit_now(name, payload); });
}

void Desktop::emit_now(const std::string& name, const json::Value& payload) {
  for (const auto& label : window_order_) {
    if (Window* w = find(label)) deliver(*w, name, payload);
  }
}

void Desktop::deliver(Window& w, const std::string& name, const json::Value& payload) {
  if (!w.subscribed.contains(name)) {
    auto& queue = w.held[name];
    queue.push_back(payload);
    if (queue.size() > kHeldEventsPerName) queue.pop_front();
    return;
  }
  const std::string script =
      fmt::format("window.__CORVANE__ && window.__CORVANE__.dispatch({}, {});",
                  json::dump_compact(json::Value(name)), json::dump_compact(payload));
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Desktop::on_listen(Window& w, const std::string& name) {
  if (!w.subscribed.insert(name).second) return;
  auto it = w.held.find(name);
  if (it == w.held.end()) return;
  auto queue = std::move(it->second);
  w.held.erase(it);
  for (const auto& payload : queue) deliver(w, name, payload);
}

void Desktop::add_service(std::string service, std::string operation, ServiceHandler handler) {
  services_[{std::move(service), std::move(operation)}] = std::move(handler);
}

void Desktop::add_exit_hook(std::function<void()> hook) {
  exit_hooks_.push_back(std::move(hook));
}

void Desktop::add_window_closed_hook(std::function<void(const std::string&)> hook) {
  closed_hooks_.push_back(std::move(hook));
}

void Desktop::emit_to(std::string label, std::string name, json::Value payload) {
  post_to_main(
      [this, label = std::move(label), name = std::move(name), payload = std::move(payload)] {
        if (Window* w = find(label)) deliver(*w, name, payload);
      });
}

Desktop::Window* Desktop::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroyed ? nullptr : it->second.get();
}

bool Desktop::has_window(std::string_view label) const {
  return run_on_main([&] { return find(label) != nullptr; });
}

std::vector<std::string> Desktop::window_labels() const {
  return run_on_main([&] { return window_order_; });
}

GtkWindow* Desktop::gtk_window(std::string_view label) const {
  Window* w = find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* Desktop::web_view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

bool Desktop::is_focused(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_window_is_active(GTK_WINDOW(w->window));
}

bool Desktop::is_visible(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

void Desktop::show(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_show(w->window);
}

void Desktop::hide(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

void Desktop::focus(std::string_view label) {
  if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

void Desktop::close(std::string_view label) {
  if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
}

void Desktop::forget_window(const std::string& label, const Window* window) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != window) return;
  windows_.erase(it);
  std::erase(window_order_, label);
}

// ---------------------------------------------------------------------------
// Windows

std::expected<void, std::string> Desktop::build_window(const WindowConfig& config) {
  if (!on_main_thread()) return run_on_main([&] { return build_window(config); });
  if (find(config.label) != nullptr)
    return std::unexpected(fmt::format("a window with label `{}` already exists", config.label));
  if (web_context_ == nullptr) return std::unexpected(std::string("the shell is not running"));

  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->owner = this;
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script =
      bridge_script(config.label, files_ != nullptr ? files_->base_url() : std::string());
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
                     auto* win = static_cast<Window*>(data);
                     win->owner->on_script_message(*win, value, reply);
                     return TRUE;
                   }),
                   w);

  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     return win->owner->decide_policy(*win, decision, type);
                   }),
                   w);
  // New windows are never made from a page.
  g_signal_connect(w->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // A page that loads anew subscribes anew.
  g_signal_connect(w->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<Window*>(data)->subscribed.clear();
                   }),
                   w);
  // window.close() or a driver's close closes the window like the user would.
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     gtk_window_close(GTK_WINDOW(win->window));
                   }),
                   w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, std::max(config.width, config.min_width),
                              std::max(config.height, config.min_height));
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gw, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gw, config.decorations ? TRUE : FALSE);
  if (!context_.icon.rgba.empty()) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, context_.icon.width, context_.icon.height,
                                               context_.icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  // A window of the same label that GTK has just destroyed is replaced.
  forget_window(config.label, windows_.contains(config.label)
                                  ? windows_.find(config.label)->second.get()
                                  : nullptr);
  windows_.emplace(config.label, std::move(owned));
  window_order_.push_back(config.label);
  create_menu_bar(*w);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // A page that is going away may never send its own save.
                     (void)win->owner->save_window_states(desktop::kStateAll);
                     if (win->label == "main") {
                       // The main window only hides; the tray brings it back.
                       gtk_widget_hide(win->window);
                       return TRUE;
                     }
                     if (win->secondary_close) {
                       (void)desktop::remove_extra_label(config_dir_or_empty(), win->label);
                     }
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->destroyed = true;
                     const std::string label = win->label;
                     Desktop* owner = win->owner;
                     for (auto& hook : owner->closed_hooks_) hook(label);
                     // Drop the record once GTK is done with the widget.
                     post_to_main([owner, label, win] { owner->forget_window(label, win); });
                   }),
                   w);

  // Start-up benchmarks: report when the first page has loaded, then quit.
  if (config.label == "main" && std::getenv("CORVANE_EXIT_AFTER_LOAD") != nullptr) {
    g_signal_connect(w->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       std::fputs("loaded\n", stdout);
                       std::fflush(stdout);
                       static_cast<Window*>(data)->owner->quit(0);
                     }),
                     w);
  }
  const std::string uri = fmt::format("{}/{}", kPageOrigin, config.page);
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show_all(box);
  apply_saved_geometry(*w);
  if (config.visible) {
    gtk_widget_show(w->window);
    if (config.focus) gtk_window_present(gw);
  }
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

void Desktop::create_menu_bar(Window& w) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), accel);
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = gtk_menu_item_new_with_label("File");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);

  struct Entry {
    const char* id;
    const char* text;
    guint key;
  };
  static constexpr Entry kEntries[] = {{"new_window", "New Window", GDK_KEY_n},
                                       {"close_window", "Close Window", GDK_KEY_w},
                                       {nullptr, nullptr, 0},
                                       {"app_menu_quit", "Quit", GDK_KEY_q}};
  for (const auto& entry : kEntries) {
    if (entry.id == nullptr) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
    g_object_set_data(G_OBJECT(item), "corvane-id", const_cast<char*>(entry.id));
    gtk_widget_add_accelerator(item, "activate", accel, entry.key, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       const auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(it), "corvane-id"));
                       static_cast<Desktop*>(data)->on_app_menu_event(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_object_unref(accel);
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(w.window));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

void Desktop::on_app_menu_event(std::string_view id) {
  if (id == "new_window") {
    spawn_detached([this] { (void)open_new_window(); });
  } else if (id == "close_window") {
    spawn_detached([this] { apply_close_front_window(); });
  } else if (id == "app_menu_quit") {
    quit(0);
  }
}

std::expected<void, std::string> Desktop::open_new_window() {
  if (context_.windows.empty()) return {};
  WindowConfig config = context_.windows.front();
  config.label = desktop::new_extra_label();
  if (auto built = build_window(config); !built) return built;
  (void)desktop::append_extra_label(config_dir_or_empty(), config.label);
  attach_secondary_close_handler(config.label);
  return {};
}

void Desktop::attach_secondary_close_handler(const std::string& label) {
  run_on_main([&] {
    if (Window* w = find(label)) w->secondary_close = true;
  });
}

void Desktop::apply_close_front_window() {
  run_on_main([&] {
    for (const auto& label : window_order_) {
      if (!is_focused(label)) continue;
      if (label == "main") {
        (void)save_window_states(desktop::kStateAll);
        hide(label);
      } else {
        close(label);
      }
      return;
    }
  });
}

void Desktop::restore_extra_windows_from_manifest() {
  if (context_.windows.empty()) return;
  WindowConfig config = context_.windows.front();
  auto labels = desktop::load_extra_labels(config_dir_or_empty());
  if (labels.empty()) return;
  spawn_detached([this, config = std::move(config), labels = std::move(labels)]() mutable {
    for (const auto& label : labels) {
      if (has_window(label)) continue;
      config.label = label;
      if (!build_window(config)) {
        (void)desktop::remove_extra_label(config_dir_or_empty(), label);
      } else {
        attach_secondary_close_handler(label);
      }
    }
  });
}

void Desktop::show_window_and_emit_basis_folder(const std::string& path) {
  run_on_main([&] {
    std::string target;
    for (const auto& label : window_order_) {
      if (is_focused(label)) {
        target = label;
        break;
      }
    }
    if (target.empty() && find("main") != nullptr) target = "main";
    if (target.empty()) return;
    show(target);
    focus(target);
    emit("open-basis-folder", json::Value(path));
  });
}

void Desktop::open_externally(const std::string& uri) {
  std::string program = "xdg-open";
  if (const char* custom = std::getenv("CORVANE_OPENER"); custom != nullptr && *custom != '\0')
    program = custom;
  gchar* argv[] = {program.data(), const_cast<gchar*>(uri.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    g_error_free(error);
  }
}

bool Desktop::decide_policy(Window& w, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  const bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_address(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Sub-frames may hold blank documents of their parent's origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !main_frame &&
      (uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window: links to the web and mail go to
  // the desktop's own programs.
  webkit_policy_decision_ignore(decision);
  if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    open_externally(uri);
  }
  (void)w;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Bridge

void Desktop::answer(WebKitScriptMessageReply* reply, JSCContext* js,
                     const std::expected<json::Value, std::string>& result) {
  json::Value envelope = result ? json::Value{{"ok", true}, {"value", *result}}
                                : json::Value{{"ok", false}, {"error", result.error()}};
  const std::string text = json::dump_compact(envelope);
  JSCValue* value = jsc_value_new_from_json(js, text.c_str());
  if (value == nullptr) value = jsc_value_new_null(js);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void Desktop::on_script_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !is_app_address(uri)) {
    answer(reply, js, std::unexpected(std::string("the bridge is only open to the application")));
    return;
  }
  gchar* text = jsc_value_to_json(value, 0);
  auto message = json::parse_value(text != nullptr ? text : "null");
  g_free(text);
  if (!message || !message->is_object()) {
    answer(reply, js, std::unexpected(std::string("malformed bridge message")));
    return;
  }
  const auto kind = message->value("kind", std::string());
  if (kind == "invoke") {
    const auto name = message->value("cmd", std::string());
    json::Value args =
        message->contains("args") ? (*message)["args"] : json::Value(json::Value::object());
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    commands::Call call;
    call.name = name;
    call.payload = std::move(args);
    call.reply = [this, reply, js](commands::Answer result) {
      if (result) {
        answer(reply, js, json::to_value(*result));
      } else {
        answer(reply, js, std::unexpected(result.error()));
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    auto fallback = call.reply;
    if (!router_.route(std::move(call))) fallback(std::unexpected(commands::not_found_text(name)));
    return;
  }
  if (kind == "listen") {
    if (auto ok = desktop::check_call("event", "listen", w.label, true); !ok) {
      answer(reply, js, std::unexpected(ok.error()));
      return;
    }
    on_listen(w, message->value("event", std::string()));
    answer(reply, js, json::Value(nullptr));
    return;
  }
  if (kind == "service") {
    const auto service = message->value("service", std::string());
    const auto operation = message->value("operation", std::string());
    if (auto ok = desktop::check_call(service, operation, w.label, true); !ok) {
      answer(reply, js, std::unexpected(ok.error()));
      return;
    }
    auto it = services_.find({service, operation});
    if (it == services_.end()) {
      answer(reply, js, std::unexpected(fmt::format("{}.{} is not available", service, operation)));
      return;
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    ServiceCall call;
    call.label = w.label;
    call.service = service;
    call.operation = operation;
    call.args = message->contains("args") ? (*message)["args"] : json::Value::object();
    call.reply = [this, reply, js](std::expected<json::Value, std::string> result) {
      auto finish = [this, reply, js, result = std::move(result)] {
        answer(reply, js, result);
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
  answer(reply, js, std::unexpected(fmt::format("unknown bridge message `{}`", kind)));
}

void Desktop::serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Desktop*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_address(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "/";
  g_object_ref(request);
  // Decompressing a large script takes a while: keep it off the main loop.
  TaskRuntime::shared().spawn([self, request, path = std::move(path)] {
    auto page = desktop::serve_page(self->context_.assets, path);
    post_to_main([request, page = std::move(page)]() mutable {
      if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      } else {
        const gsize size = page->body.size();
        auto* heap = new std::vector<uint8_t>(std::move(page->body));
        GBytes* bytes = g_bytes_new_with_free_func(
            heap->data(), size, [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
            heap);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", page->content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      }
      g_object_unref(request);
    });
  });
}

// ---------------------------------------------------------------------------
// Automation (WebDriver)

WebKitWebView* Desktop::automation_web_view() {
  if (!automation_view_given_) {
    automation_view_given_ = true;
    if (Window* w = find("main")) {
      gtk_widget_show(w->window);
      return w->view;
    }
  }
  if (context_.windows.empty()) return nullptr;
  WindowConfig config = context_.windows.front();
  config.label = desktop::new_extra_label();
  if (!build_window(config)) return nullptr;
  (void)desktop::append_extra_label(config_dir_or_empty(), config.label);
  attach_secondary_close_handler(config.label);
  return web_view(config.label);
}

void Desktop::on_automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context_.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     return static_cast<Desktop*>(data)->automation_web_view();
                   }),
                   this);
  g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                     static_cast<Desktop*>(data)->quit(0);
                   }),
                   this);
}

// ---------------------------------------------------------------------------
// Window state

std::expected<void, std::string> Desktop::save_window_states(uint32_t flags) {
  if (!on_main_thread()) return run_on_main([&] { return save_window_states(flags); });
  auto dir = desktop::config_dir();
  if (!dir) return std::unexpected(dir.error());
  desktop::WindowStates normal;
  desktop::WindowStates enlarged;
  for (const auto& label : window_order_) {
    Window* w = find(label);
    if (w == nullptr) continue;
    GtkWindow* gw = GTK_WINDOW(w->window);
    desktop::WindowState state;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const GdkWindowState now =
        gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
    state.maximized = (now & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.fullscreen = (now & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.visible = gtk_widget_get_visible(w->window);
    state.decorated = gtk_window_get_decorated(gw);
    gtk_window_get_size(gw, &state.width, &state.height);
    gtk_window_get_position(gw, &state.x, &state.y);
    (state.maximized || state.fullscreen ? enlarged : normal)[label] = state;
  }
  if (auto r = desktop::record_window_states(*dir, normal, flags); !r) return r;
  // A maximized or full-screen window keeps the size and place it had before.
  return desktop::record_window_states(*dir, enlarged,
                                       flags & ~(desktop::kStateSize | desktop::kStatePosition));
}

void Desktop::apply_saved_geometry(Window& w) {
  auto dir = desktop::config_dir();
  if (!dir) return;
  const auto states = desktop::load_window_states(*dir);
  auto it = states.find(w.label);
  if (it == states.end()) return;
  const auto& state = it->second;
  GtkWindow* gw = GTK_WINDOW(w.window);
  const WindowConfig& config = context_.windows.front();
  gtk_window_resize(gw, std::max(state.width, config.min_width),
                    std::max(state.height, config.min_height));
  gtk_window_move(gw, state.x, state.y);
  gtk_window_set_decorated(gw, state.decorated ? TRUE : FALSE);
  if (state.maximized) gtk_window_maximize(gw);
  if (state.fullscreen) gtk_window_fullscreen(gw);
  // Visibility is not restored: every window, the main one included, opens
  // shown (a hidden main window would leave only the tray, which a desktop
  // may not have).
}

std::string Desktop::restart() {
  (void)save_window_states(desktop::kStateAll);
  auto hooks = std::move(exit_hooks_);
  for (auto& hook : hooks) hook();
  std::vector<std::string> args;
  for (size_t i = 0; i < options_.argv.size(); ++i) {
    if (i > 0 && options_.argv[i].starts_with(desktop::kDeepLinkPrefix)) continue;
    args.push_back(options_.argv[i]);
  }
  if (args.empty()) args.emplace_back("corvane");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv("/proc/self/exe", argv.data());
  const int err = errno;
  return fmt::format("restarting failed: {} (os error {})", std::strerror(err), err);
}

// ---------------------------------------------------------------------------
// Life cycle

void Desktop::setup() {
  // Deep links among the launch arguments go to the page. Events wait for the
  // page to subscribe, so none is lost while it loads.
  for (const auto& id : desktop::deep_link_model_ids(options_.argv)) {
    if (find("main") != nullptr) emit("deep-link-install", json::Value(id));
  }

  tray_ = std::make_unique<Tray>(*this);
  auto paths = desktop::load_paths(config_dir_or_empty());
  if (auto built = tray_->init(paths); !built) {
    std::fprintf(stderr, "setting up the tray failed: %s\n", built.error().c_str());
    quit(101);
    return;
  }
  router_.manage<desktop::TrayMenuHandle>(tray_.get());

  // The "File" menu is part of every window (built with it); the main window
  // hides on close (its delete handler). Extra windows come back last.
  restore_extra_windows_from_manifest();
}

int Desktop::run() {
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (auto data = desktop::data_dir()) {
    const auto base = (*data / "webview").string();
    const auto cache = (*data / "webview-cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &Desktop::serve_page_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(
        web_context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          static_cast<Desktop*>(data)->on_automation_started(session);
        }),
        this);
  }

  auto files = desktop::LocalFileServer::start(std::string(kPageOrigin));
  if (files) {
    files_ = std::move(*files);
  } else {
    std::fprintf(stderr, "local files will not load: %s\n", files.error().c_str());
  }

  for (const auto& config : context_.windows) {
    if (!config.create_at_start) continue;
    if (auto built = build_window(config); !built) {
      std::fprintf(stderr, "running the application failed: %s\n", built.error().c_str());
      return 101;
    }
  }
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        static_cast<Desktop*>(data)->setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  return exit_status_;
}

void Desktop::quit(int status) {
  if (!on_main_thread()) {
    post_to_main([this, status] { quit(status); });
    return;
  }
  exit_status_ = status;
  (void)save_window_states(desktop::kStateAll);
  auto hooks = std::move(exit_hooks_);
  for (auto& hook : hooks) hook();
  gtk_main_quit();
}

}  // namespace corvane::shell
