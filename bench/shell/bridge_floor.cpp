// The floor for the bridge benchmarks: a bare WebKitGTK window whose page
// asks a reply-message handler for answers that the handler gives at once on
// the main loop, from texts fixed at start. The page runs the measurement
// itself and posts its result, which is printed before the program exits.
//
// Usage: bridge_floor PAGE ANSWERS_DIR
//   PAGE is the HTML page (it calls webkit.messageHandlers.floor with a name
//   and posts its result to webkit.messageHandlers.result); the handler
//   answers a name with the contents of ANSWERS_DIR/NAME.json.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::string g_page;
std::map<std::string, std::string> g_answers;
std::string g_answers_dir;

const std::string& answer_for(const std::string& name) {
  auto it = g_answers.find(name);
  if (it != g_answers.end()) return it->second;
  gchar* contents = nullptr;
  gsize size = 0;
  std::string text = "null";
  if (name.find('/') == std::string::npos &&
      g_file_get_contents((g_answers_dir + "/" + name + ".json").c_str(), &contents, &size,
                          nullptr)) {
    text.assign(contents, size);
    g_free(contents);
  }
  return g_answers.emplace(name, std::move(text)).first->second;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_strdup(g_page.c_str()), static_cast<gssize>(g_page.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_page.size()),
                                   "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: bridge_floor PAGE ANSWERS_DIR\n", stderr);
    return 2;
  }
  gchar* page = nullptr;
  if (!g_file_get_contents(argv[1], &page, nullptr, nullptr)) {
    std::fputs("cannot read the page\n", stderr);
    return 2;
  }
  g_page = page;
  g_free(page);
  g_answers_dir = argv[2];
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "floor");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::floor",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     gchar* name = jsc_value_to_string(value);
                     const std::string& text = answer_for(name != nullptr ? name : "");
                     g_free(name);
                     JSCValue* answer =
                         jsc_value_new_string(jsc_value_get_context(value), text.c_str());
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "result");
  g_signal_connect(
      content, "script-message-received::result",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        gchar* text = jsc_value_to_string(value);
        std::printf("%s\n", text);
        std::fflush(stdout);
        g_free(text);
        std::_Exit(0);
      }),
      nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
