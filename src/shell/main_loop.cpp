// The queue that brings work from any thread to the GTK main loop.
#include "shell/main_loop.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace corvane::shell {
namespace {

std::thread::id g_main_thread;
std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_scheduled = false;

gboolean drain(gpointer) {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(g_mutex);
      if (g_queue.empty()) {
        g_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    fn();
  }
}

}  // namespace

void bind_main_thread() {
  g_main_thread = std::this_thread::get_id();
}

bool on_main_thread() {
  return std::this_thread::get_id() == g_main_thread;
}

void post_to_main(std::function<void()> fn) {
  std::lock_guard lock(g_mutex);
  g_queue.push_back(std::move(fn));
  if (!g_scheduled) {
    g_scheduled = true;
    // The source may run again from a nested loop (a modal dialog started by
    // one of the queued functions), so later work does not wait for it.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
}

}  // namespace corvane::shell
