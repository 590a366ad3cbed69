// A bare WebKitGTK window that serves a built interface folder from a custom
// scheme, the baseline the desktop program's start-up is measured against.
// Usage: bare_webview DIST_DIR   (prints "loaded" at the first load, then exits)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_root;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  const std::string file = g_root + path;
  if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) {
    g_file_get_contents((g_root + "/index.html").c_str(), &contents, &size, nullptr);
  }
  const char* type = g_str_has_suffix(path.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: bare_webview DIST_DIR\n", stderr);
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::fputs("loaded\n", stdout);
                     std::fflush(stdout);
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
