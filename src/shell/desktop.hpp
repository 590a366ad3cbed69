#pragma once
// The desktop program: windows, menus, tray and life cycle.

#include "commands/router.hpp"
#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "services/desktop/local_file_server.hpp"
#include "shell/context.hpp"
#include "shell/page_bridge.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::shell {

class Tray;

struct Options {
  bool automation = false;        // WebDriver may drive the windows
  std::vector<std::string> argv;  // launch arguments, the program's path first
};

// The desktop program: windows with their web views and their bridge to the
// core, the application menu, the tray and the program's life. Every method
// runs on the main thread unless it says otherwise.
class Desktop final : public AppHandle, public commands::Host, private PageBridge::Pages {
 public:
  Desktop(AppContext context, Options options);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // AppHandle: any thread. Broadcast to every window, in emission order.
  void emit(std::string_view name, json::Value payload) override {
    bridge_.emit(name, std::move(payload));
  }
  // Host.
  AppHandle& app() override { return *this; }
  void post(std::function<void()> fn) override;

  commands::Router& router() { return router_; }
  PageBridge& bridge() { return bridge_; }
  const AppContext& context() const { return context_; }
  const Options& options() const { return options_; }

  // Runs before the process exits through quit() or restarts.
  void add_exit_hook(std::function<void()> hook);
  // Runs when a window is gone (its label is passed).
  void add_window_closed_hook(std::function<void(const std::string&)> hook);

  // Saves the geometry of every window (the parts named by `flags`).
  std::expected<void, std::string> save_window_states(uint32_t flags);
  // Re-executes the program without its deep-link arguments, after saving the
  // window state. Returns only when that fails.
  std::string restart();

  // Creates the windows marked for creation at start and runs the setup step;
  // then runs the main loop until quit(). Returns the exit status.
  int run();
  void quit(int status);
  // Makes SIGTERM, SIGINT and SIGHUP end the program as Quit does.
  void end_on_signals();
  // The user's Quit: quits once no page keeps its unsaved edits (any thread).
  void request_quit();

  // Window operations.
  std::expected<void, std::string> build_window(const WindowConfig& config);
  bool has_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  bool is_focused(std::string_view label) const;
  void show(std::string_view label);
  void hide(std::string_view label);
  void focus(std::string_view label);
  void close(std::string_view label);
  bool is_visible(std::string_view label) const;
  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;

  // Extra windows and the manifest (any thread: window work is marshalled to
  // the main loop).
  std::expected<void, std::string> open_new_window();
  void apply_close_front_window();
  void restore_extra_windows_from_manifest();
  void attach_secondary_close_handler(const std::string& label);
  void show_window_and_emit_basis_folder(const std::string& path);
  // Closing the main window: hides it while a tray host can bring it back,
  // else quits as the user's Quit does.
  void close_main_window();
  // A later launch of the program handed its arguments to this instance:
  // its model links go to the pages and the main window comes forward.
  void on_later_launch(const std::vector<std::string>& args);

  // Menus.
  void on_app_menu_event(std::string_view id);

  // The opener for addresses that leave the application (links to web pages,
  // mail). Runs $CORVANE_OPENER when set, else xdg-open; fails when that
  // program cannot be started.
  std::expected<void, std::string> open_externally(const std::string& uri);

 private:
  struct Window;

  // PageBridge::Pages.
  PageBridge::Page* find_page(std::string_view label) const override;
  const std::vector<std::string>& page_order() const override { return window_order_; }

  void setup();
  void apply_saved_geometry(Window& w);
  void create_menu_bar(Window& w);
  bool decide_policy(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool let_pages_go();
  void close_pages_then_leave();
  void close_pages_and_wait();
  void on_automation_started(WebKitAutomationSession* session);
  WebKitWebView* automation_web_view();
  void forget_window(const std::string& label, const Window* window);
  Window* find(std::string_view label) const;
  static void serve_page_request(WebKitURISchemeRequest* request, gpointer self);

  AppContext context_;
  Options options_;
  commands::Router router_;
  PageBridge bridge_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::vector<std::string> window_order_;
  std::vector<std::function<void()>> exit_hooks_;
  std::vector<std::function<void(const std::string&)>> closed_hooks_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<desktop::LocalFileServer> files_;
  bool automation_view_given_ = false;
  bool leaving_ = false;
  int exit_status_ = 0;
};

}  // namespace corvane::shell
