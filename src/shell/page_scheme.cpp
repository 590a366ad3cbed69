// The application's own scheme: the embedded interface served to the pages.
#include "common/tasks.hpp"
#include "services/desktop/assets.hpp"
#include "services/desktop/local_file_server.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"

#include <libsoup/soup.h>

#include <vector>

namespace corvane::shell {

// Answers a page's request in three steps: the address check and the policy text on the calling
// thread, the asset lookup on the task pool, and the response back on the main loop through
// `post_to_main`. An address outside the application, or a path for which `serve_page` gives
// nothing, finishes the request with a not-found error. The `Desktop` behind `data` is used on the
// pool thread too, so it must outlive the task.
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
  // This reference keeps the request alive across both thread hops; the unref at the end of the
  // posted lambda pairs with it on the success and the error path.
  g_object_ref(request);
  std::string policy = desktop::page_content_security_policy(
      self->files_ != nullptr ? self->files_->base_url() : "");
  // Decompressing a large script takes a while: keep it off the main loop.
  TaskRuntime::shared().spawn([self, request, path = std::move(path), policy = std::move(policy)] {
    auto page = desktop::serve_page(self->context_.assets, path);
    post_to_main([request, page = std::move(page), policy = std::move(policy)]() mutable {
      if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      } else {
        // The size is taken before the body is moved out. The heap vector then belongs to the
        // GBytes, whose free function deletes it once the last reader lets go.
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
        soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
        // The response takes ownership of the headers, so they are not released below with the
        // other objects.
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

}  // namespace corvane::shell
