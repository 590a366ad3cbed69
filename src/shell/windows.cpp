// Windows, their menus and what may load in them; extra windows and their
// manifest.
#include "services/desktop/deep_link.hpp"
#include "services/desktop/opener.hpp"
#include "services/desktop/window_manifest.hpp"
#include "services/desktop/window_state.hpp"
#include "services/service_config.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"
#include "shell/paint_probe.hpp"
#include "shell/tray.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace corvane::shell {

namespace {

// The comparison is exact and looks only at the start of the address, so a `file:` address fails
// it and decide_policy then drops the navigation without starting a program.
bool is_external_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

// With CORVANE_EXIT_AFTER_PAINT=1 (quits) or CORVANE_REPORT_PAINT=1 (keeps
// running) the main window prints "painted" when its header is on screen.
void watch_first_paint(WebKitUserContentManager* content, Desktop* owner) {
  // Only the presence of the variable counts: an empty value or 0 switches it on as well.
  const bool exit_after = std::getenv("CORVANE_EXIT_AFTER_PAINT") != nullptr;
  if (!exit_after && std::getenv("CORVANE_REPORT_PAINT") == nullptr) return;
  // Added at document start, the probe is in place before the page's own scripts run, and
  // sub-frames do not get it.
  WebKitUserScript* probe =
      webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  // The manager holds its own reference to the script, so this gives up only the local one.
  webkit_user_script_unref(probe);
  // The listener is connected before the handler is registered below, so no message can arrive
  // unheard. The name after "::" must equal the registered one.
  g_signal_connect(content, "script-message-received::corvanePainted",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer data) {
                     // Static, so the line is printed once per process even if the page is loaded
                     // again and reports again.
                     static bool reported = false;
                     if (reported) return;
                     reported = true;
                     std::fputs("painted\n", stdout);
                     std::fflush(stdout);
                     // `data` is the Desktop only when the program is to exit; with
                     // CORVANE_REPORT_PAINT alone it is null and the program keeps running.
                     if (data != nullptr) static_cast<Desktop*>(data)->quit(0);
                   }),
                   exit_after ? owner : nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "corvanePainted");
}

}  // namespace

// Builds in a fixed order: bridge and scripts, web view, top-level window, record, menu bar,
// signals, and only then the page load and the showing. A call from another thread repeats itself
// on the main thread. The two refusals come before anything is created, so they leave nothing to
// undo.
std::expected<void, std::string> Desktop::build_window(const WindowConfig& config) {
  if (!on_main_thread()) return run_on_main([&] { return build_window(config); });
  if (find(config.label) != nullptr)
    return std::unexpected(fmt::format("a window with label `{}` already exists", config.label));
  if (web_context_ == nullptr) return std::unexpected(std::string("the shell is not running"));

  // `owned` frees the record on an early exit until it moves into windows_. Moving the unique_ptr
  // does not move the Window itself, so `w`, which the signal handlers keep, stays valid.
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->owner = this;
  w->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is attached while the content manager is still unused, so what it installs is there
  // for the first page. Without a file server `file_base` is empty.
  bridge_.attach(*w, content,
                 {
                     .label = config.label,
                     .file_base = files_ != nullptr ? files_->base_url() : std::string(),
                     .chat_server_url = service_config::llm_server_url(),
                     .automation = options_.automation,
                 });
  if (config.label == "main") watch_first_paint(content, this);

  // These three properties can only be set at construction, which is why the view comes from
  // g_object_new and the content manager has to be ready first.
  w->view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content,
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  // The view holds its own reference to the content manager from here on.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The interface is text and controls. Drawn without accelerated compositing,
  // the first frame does not wait for the web process to set up GL, the
  // largest part of a start (most of all with software GL), and windows stay
  // clear of drivers whose composited pages remain blank. Automation sessions
  // keep compositing: without it WebKit's screenshot of an unchanged page
  // waits for a repaint that never comes.
  if (!options_.automation) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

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
  bridge_.watch_loads(*w);
  // window.close() or a driver's close closes the window like the user would.
  g_signal_connect(w->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // gtk_window_close raises "delete-event", so the question about edits and the
                     // saving of the state below still happen; destroying the widget directly
                     // would skip both.
                     gtk_window_close(GTK_WINDOW(win->window));
                   }),
                   w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, config.title.c_str());
  // A configured size below the minimum is raised to it: width 800 with min_width 1000 opens at
  // 1000.
  gtk_window_set_default_size(gw, std::max(config.width, config.min_width),
                              std::max(config.height, config.min_height));
  // With both minimums at zero no hint is set and GTK's own minimum applies.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gw, config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gw, config.decorations ? TRUE : FALSE);
  if (!context_.icon.rgba.empty()) {
    // The pixbuf borrows these pixels instead of copying them, so context_.icon.rgba must stay
    // alive and unchanged while a window uses the icon. Rows are packed at four bytes per pixel:
    // 32 pixels make a stride of 128.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, context_.icon.width, context_.icon.height,
                                               context_.icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }

  // create_menu_bar finds this box as the window's only child, so it must be added before that
  // call.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);
  // A window of the same label that GTK has just destroyed is replaced.
  forget_window(config.label, windows_.contains(config.label)
                                  ? windows_.find(config.label)->second.get()
                                  : nullptr);
  // emplace does not replace an existing entry, so the stale record has to be gone by now.
  windows_.emplace(config.label, std::move(owned));
  // save_window_states and the searches for the focused window walk this list, so a window left
  // out of it would be neither saved nor found by them.
  window_order_.push_back(config.label);
  // Children of the box appear in packing order, so the menu bar goes in before the view to sit
  // above it.
  create_menu_bar(*w);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);

  // Returning TRUE keeps the window open; FALSE lets GTK destroy it, which leads to the "destroy"
  // handler below.
  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // Saves the window state itself, whether main hides or quits.
                     if (win->label == "main") {
                       win->owner->close_main_window();
                       return TRUE;
                     }
                     // Its page is asked first about unsaved edits; the window
                     // closes once they may go.
                     if (!win->close_agreed) {
                       // Owner and label are copied because the answer may come after `win` is
                       // gone; the callback looks the window up again by label.
                       Desktop* owner = win->owner;
                       const std::string label = win->label;
                       // Closing takes two passes. The first asks the page and keeps the window;
                       // on consent the callback sets close_agreed and closes again, and that
                       // second "delete-event" passes this check and goes on to the saving.
                       when_edits_may_go(*owner, {label}, [owner, label](bool may_go) {
                         Window* w = owner->find(label);
                         if (!may_go || w == nullptr) return;
                         w->close_agreed = true;
                         gtk_window_close(GTK_WINDOW(w->window));
                       });
                       return TRUE;
                     }
                     // A page that is going away may never send its own save.
                     (void)win->owner->save_window_states(desktop::kStateAll);
                     // Dropping the label from the manifest keeps
                     // restore_extra_windows_from_manifest from opening the closed window again at
                     // the next start.
                     if (win->secondary_close) {
                       (void)desktop::remove_extra_label(config_dir_or_empty(), win->label);
                     }
                     return FALSE;
                   }),
                   w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // The record stays in windows_ until the posted task runs; this flag marks it
                     // as dead in the meantime.
                     win->destroyed = true;
                     // Copied because the posted task runs after this handler has returned.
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
                       // The signal also reports the earlier stages of a load, which do not count
                       // here.
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       std::fputs("loaded\n", stdout);
                       std::fflush(stdout);
                       static_cast<Window*>(data)->owner->quit(0);
                     }),
                     w);
  }
  const std::string uri = fmt::format("{}/{}", kPageOrigin, config.page);
  // Loading starts only after the handlers are connected, so decide_policy sees the first
  // navigation too.
  webkit_web_view_load_uri(w->view, uri.c_str());
  // Shows the contents but not the window, which stays hidden until its saved geometry is applied
  // and `visible` has been looked at.
  gtk_widget_show_all(box);
  // Done before the window is shown, so that it does not appear at the default size first and then
  // jump.
  apply_saved_geometry(*w);
  if (config.visible) {
    gtk_widget_show(w->window);
    if (config.focus) gtk_window_present(gw);
  }
  // Keys go to the page from the start rather than to the menu bar.
  gtk_widget_grab_focus(GTK_WIDGET(w->view));
  return {};
}

// Expects w.window to hold its box already, with the view not yet packed. Each window gets its own
// accelerator group, so the shortcuts work in whichever window has the keyboard.
void Desktop::create_menu_bar(Window& w) {
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w.window), accel);
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = gtk_menu_item_new_with_label("File");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);

  // An entry with a null id stands for a separator.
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
    // The item stores the bare pointer, which is fine for string literals as they live as long as
    // the program. The cast only suits the signature; the handler reads the id as const.
    g_object_set_data(G_OBJECT(item), "corvane-id", const_cast<char*>(entry.id));
    gtk_widget_add_accelerator(item, "activate", accel, entry.key, GDK_CONTROL_MASK,
                               GTK_ACCEL_VISIBLE);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       const auto* id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(it), "corvane-id"));
                       // The handler receives the Desktop, not the window, so "close_window" acts
                       // on the focused window found by apply_close_front_window.
                       static_cast<Desktop*>(data)->on_app_menu_event(id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  g_object_unref(accel);
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(w.window));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
}

// An id that matches none of the three is ignored.
void Desktop::on_app_menu_event(std::string_view id) {
  if (id == "new_window") {
    spawn_detached([this] { (void)open_new_window(); });
  } else if (id == "close_window") {
    spawn_detached([this] { apply_close_front_window(); });
  } else if (id == "app_menu_quit") {
    request_quit();
  }
}

// The new window is a copy of the first configured one under a fresh label. The label enters the
// manifest only after the build succeeded, so a failed build leaves nothing to restore. Without a
// configured window it does nothing and reports success.
std::expected<void, std::string> Desktop::open_new_window() {
  if (context_.windows.empty()) return {};
  WindowConfig config = context_.windows.front();
  config.label = desktop::new_extra_label();
  if (auto built = build_window(config); !built) return built;
  (void)desktop::append_extra_label(config_dir_or_empty(), config.label);
  attach_secondary_close_handler(config.label);
  return {};
}

// Marks the window as one whose label leaves the manifest when it closes. It may have closed
// already, in which case there is nothing to mark.
void Desktop::attach_secondary_close_handler(const std::string& label) {
  run_on_main([&] {
    if (Window* w = find(label)) w->secondary_close = true;
  });
}

// Acts on the first focused window in window_order_; if none has the focus, nothing closes. "main"
// takes its own path because it may only be hidden.
void Desktop::apply_close_front_window() {
  run_on_main([&] {
    for (const auto& label : window_order_) {
      if (!is_focused(label)) continue;
      if (label == "main") {
        close_main_window();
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
  // The task owns its copies because this function returns without waiting for it. It is mutable
  // since one config is reused with a new label for each window.
  spawn_detached([this, config = std::move(config), labels = std::move(labels)]() mutable {
    for (const auto& label : labels) {
      if (has_window(label)) continue;
      config.label = label;
      // A label whose window cannot be built is removed, so it is not tried again at every start.
      if (!build_window(config)) {
        (void)desktop::remove_extra_label(config_dir_or_empty(), label);
      } else {
        attach_secondary_close_handler(label);
      }
    }
  });
}

void Desktop::close_main_window() {
  // The main window only hides while a tray can bring it back; without a tray
  // host closing it ends the program, as Quit does.
  if (tray_ == nullptr || !tray_->host_present()) {
    request_quit();
    return;
  }
  (void)save_window_states(desktop::kStateAll);
  // Hidden only after the save, which reads visibility, size and place from the window while it is
  // still shown.
  hide("main");
}

// Without a main window the arguments are ignored, deep links included. Otherwise each model id is
// sent as its own event before the window comes to the front.
void Desktop::on_later_launch(const std::vector<std::string>& args) {
  if (find("main") == nullptr) return;
  for (const auto& id : desktop::deep_link_model_ids(args)) {
    emit("deep-link-install", json::Value(id));
  }
  show("main");
  focus("main");
}

// Brings up the first focused window, else "main"; with neither, the event is not sent at all. The
// event names no window: the target only decides which one is raised.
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

std::expected<void, std::string> Desktop::open_externally(const std::string& uri) {
  return desktop::open_external_url(uri);
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to WebKit's default.
// Only navigations and requests for new windows are judged.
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
  // A missing frame name is taken to mean the main frame, so the blank-document exception below
  // needs a named frame.
  const bool main_frame = webkit_navigation_action_get_frame_name(action) == nullptr;
  // Holds only for navigation in place; an app address asked for in a new window goes on to the
  // refusal below.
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
  // The user gesture is required so that a script cannot start outside programs by itself: a
  // clicked https link opens in the browser, a scripted redirect to the same address is just
  // dropped.
  if (is_external_link(uri) && webkit_navigation_action_is_user_gesture(action)) {
    // The navigation is already refused, so a failure to open is only logged.
    if (auto opened = open_externally(uri); !opened) {
      std::fprintf(stderr, "corvane: could not open %s: %s\n", uri.c_str(), opened.error().c_str());
    }
  }
  (void)w;
  return TRUE;
}

}  // namespace corvane::shell
