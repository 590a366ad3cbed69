// A bare WebKitGTK window, the anchor the desktop program's start-up and
// memory are measured against. It serves either a built interface folder or a
// trivial page (a header and nothing else) from a custom scheme.
// Usage: bare_webview [--until=load|paint] [--stay] [--no-compositing]
//                     (DIST_DIR | --trivial)
//   --until=load      print "loaded" at the first load (the default)
//   --until=paint     print "painted" once the page's header is on screen
//   --stay            keep running after printing (until killed)
//   --no-compositing  draw without accelerated compositing, as the program does
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/paint_probe.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_root;  // empty: the trivial page
// Read by report, which exits after its first line unless this is set.
bool g_stay = false;

// The header gives --until=paint something to wait for on this page too.
constexpr const char* kTrivialPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Corvane</title></head>"
    "<body><header data-testid=\"shell-header\">Corvane</header></body></html>";

// Prints once, however often the events behind it fire; with --stay the process lives on and later
// calls do nothing. The flush is needed because _Exit does not write out stdio buffers, and stdout
// to a pipe is not flushed at each line. _Exit also skips the teardown of GTK and WebKit.
void report(const char* what) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::printf("%s\n", what);
  std::fflush(stdout);
  if (!g_stay) std::_Exit(0);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  if (g_root.empty()) {
    // Copied to the heap because the stream below releases its data with g_free, whichever branch
    // supplied it. Every path gets this same page.
    contents = g_strdup(kTrivialPage);
    size = std::strlen(kTrivialPage);
  } else if (!g_file_get_contents((g_root + path).c_str(), &contents, &size, nullptr)) {
    // A path with no file behind it gets the index page, so addresses that only the interface's
    // own routing knows still load it.
    g_file_get_contents((g_root + "/index.html").c_str(), &contents, &size, nullptr);
  }
  // Chosen from the requested path. Scripts need their own type, since browsers refuse a module
  // script served as text/html.
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  // The stream takes over contents and frees it when it is destroyed; the unref below drops only
  // this function's reference.
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool paint = false;
  bool trivial = false;
  bool no_compositing = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--until=paint") {
      paint = true;
    } else if (arg == "--until=load") {
      paint = false;
    } else if (arg == "--stay") {
      g_stay = true;
    } else if (arg == "--no-compositing") {
      no_compositing = true;
    } else if (arg == "--trivial") {
      trivial = true;
    } else {
      // Anything that is not a known option is taken as the folder, and the last one given wins.
      g_root = arg;
    }
  }
  // True when both or neither were given: "--trivial dist" compares true with true, and no
  // arguments compare false with false. Just one of the two must be present.
  if (trivial == !g_root.empty()) {
    std::fputs(
        "usage: bare_webview [--until=load|paint] [--stay] [--no-compositing] "
        "(DIST_DIR | --trivial)\n",
        stderr);
    return 2;
  }
  gtk_init(&argc, &argv);
  // An ephemeral context keeps no website data on disk, so one run does not warm the cache of the
  // next.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (paint) {
    // Injected at document start, so the probe is in place before the page's own scripts run, and
    // in the top frame only.
    WebKitUserScript* probe =
        webkit_user_script_new(corvane::shell::kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    // Connected before the handler is registered, so no message can arrive unheard. The part after
    // "::" limits the callback to this handler's messages.
    g_signal_connect(
        content, "script-message-received::corvanePainted",
        G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer) { report("painted"); }),
        nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "corvanePainted");
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  // The context and content manager can only be set at construction, hence g_object_new. The view
  // holds its own reference to the manager, so ours is dropped next.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (no_compositing) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  // Not connected when waiting for paint: a finished load would otherwise print "loaded" and could
  // exit before the header shows.
  if (!paint) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_FINISHED) report("loaded");
                     }),
                     nullptr);
  }
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  // Nothing here quits this loop. The process ends through _Exit in report or, with --stay, when
  // it is killed.
  gtk_main();
  return 0;
}
