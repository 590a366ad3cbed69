#pragma once
// Work handed to the GTK main loop from any thread.

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace corvane::shell {

// The GTK main loop owns every window, menu and web view. Work from other
// threads reaches it through one first-in first-out queue.

// Marks the calling thread as the main loop's thread (call once, early).
void bind_main_thread();
bool on_main_thread();

// Runs `fn` on the main loop after everything posted before it.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main loop and waits for its result. Called on the main
// thread itself it runs `fn` at once instead of waiting on its own loop.
template <class Fn>
auto run_on_main(Fn fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  if (on_main_thread()) return fn();
  std::promise<R> promise;
  auto future = promise.get_future();
  post_to_main([&] {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise.set_value();
    } else {
      promise.set_value(fn());
    }
  });
  return future.get();
}

}  // namespace corvane::shell
