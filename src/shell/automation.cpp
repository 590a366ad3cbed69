// WebDriver sessions: the view a session drives and its end.
#include "services/desktop/window_manifest.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"

namespace corvane::shell {

// Lets a WebDriver session drive the windows: its requests for a web view are answered by
// automation_web_view, and its end quits the program with status 0. The first request gets the
// main window, shown if hidden. Later ones, or a first that finds no main window, build an extra
// window from the first configuration under a new label; null means none could be built.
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
  // Written out apart from context_.version, so a version change must be made in both places.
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

}  // namespace corvane::shell
