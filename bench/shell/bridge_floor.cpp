// The floor for the bridge benchmarks: a bare WebKitGTK window whose page
// asks a reply-message handler for answers that the handler gives at once on
// the main loop, from texts fixed at start. The page runs the measurement
// itself and posts its result, which is printed before the program exits.
//
// Usage: bridge_floor PAGE ANSWERS_DIR
//   PAGE is the HTML page (it calls webkit.messageHandlers.floor with a name
//   and posts its result to webkit.messageHandlers.result); the handler
//   answers a name with the contents of ANSWERS_DIR/NAME.json.
//
// It is also the floor for shell output as events: a page that posts a shell
// line to webkit.messageHandlers.events gets the line's standard output as
// the program sends it, one ["tool:cli-output", {chunk, runId, stream}] entry
// per read of at most 4096 bytes, the entries passed to
// window.__floor.dispatchAll in script calls of about a megabyte, then a call
// of window.__floor.end(). The pipe is read on the main loop, as much as it
// holds at a time.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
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

constexpr size_t kChunk = 4096;
constexpr size_t kScriptBytes = 1 << 20;

WebKitWebView* g_view = nullptr;
std::string g_script;

void run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void flush_script() {
  if (g_script.empty()) return;
  g_script += "]);";
  run_script(g_script);
  g_script.clear();
}

// `text` as a JSON string, appended to `out`.
void append_string(std::string& out, const char* text, size_t size) {
  out += '"';
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

void add_event(const char* chunk, size_t size) {
  if (g_script.empty()) {
    g_script = "window.__floor.dispatchAll([";
  } else {
    g_script += ',';
  }
  g_script += R"(["tool:cli-output",{"chunk":)";
  append_string(g_script, chunk, size);
  g_script += R"(,"runId":"bench","stream":"stdout"}])";
  if (g_script.size() >= kScriptBytes) flush_script();
}

gboolean on_output(gint fd, GIOCondition, gpointer) {
  char chunk[kChunk];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      add_event(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      flush_script();
      return G_SOURCE_CONTINUE;
    }
    flush_script();
    ::close(fd);
    run_script("window.__floor.end()");
    return G_SOURCE_REMOVE;
  }
}

void start_events(const char* line) {
  const gchar* argv[] = {"sh", "-c", line, nullptr};
  gint out = -1;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(argv), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
          nullptr, nullptr, nullptr, &out, nullptr, &error)) {
    std::fprintf(stderr, "cannot start the line: %s\n", error->message);
    std::_Exit(1);
  }
  g_unix_set_fd_nonblocking(out, TRUE, nullptr);
  g_unix_fd_add(out, G_IO_IN, on_output, nullptr);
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
  webkit_user_content_manager_register_script_message_handler(content, "events");
  g_signal_connect(
      content, "script-message-received::events",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        gchar* line = jsc_value_to_string(value);
        start_events(line);
        g_free(line);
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
  g_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
