// The desktop program's record of its windows and hooks.
#include "shell/desktop.hpp"

#include "services/desktop/config_dir.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"
#include "shell/tray.hpp"

#include <algorithm>

namespace corvane::shell {

// Keeps the windows by label and offers lookups and simple operations on them. Showing, focusing,
// closing and the like go through find, so an unknown label or a destroyed window is passed over.
// has_window and window_labels move to the main thread themselves; the other lookups must already
// be there.
std::filesystem::path config_dir_or_empty() {
  auto dir = desktop::config_dir();
  return dir ? *dir : std::filesystem::path();
}

// router_ must stay declared before bridge_, which is built from it.
Desktop::Desktop(AppContext context, Options options)
    : context_(std::move(context)),
      options_(std::move(options)),
      router_(*this),
      bridge_(router_, *this) {}

// Defined here because the header only declares Tray and Window, and unique_ptr needs the full
// types to delete them.
Desktop::~Desktop() = default;

void Desktop::post(std::function<void()> fn) {
  post_to_main(std::move(fn));
}

void Desktop::add_exit_hook(std::function<void()> hook) {
  exit_hooks_.push_back(std::move(hook));
}

void Desktop::add_window_closed_hook(std::function<void(const std::string&)> hook) {
  closed_hooks_.push_back(std::move(hook));
}

Desktop::Window* Desktop::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->destroyed ? nullptr : it->second.get();
}

PageBridge::Page* Desktop::find_page(std::string_view label) const {
  return find(label);
}

bool Desktop::has_window(std::string_view label) const {
  return run_on_main([&] { return find(label) != nullptr; });
}

std::vector<std::string> Desktop::window_labels() const {
  return run_on_main([&] { return window_order_; });
}

GtkWindow* Desktop::gtk_window(std::string_view label) const {
  Window* w = find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* Desktop::web_view(std::string_view label) const {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

bool Desktop::is_focused(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_window_is_active(GTK_WINDOW(w->window));
}

bool Desktop::is_visible(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

void Desktop::show(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_show(w->window);
}

void Desktop::hide(std::string_view label) {
  if (Window* w = find(label)) gtk_widget_hide(w->window);
}

void Desktop::focus(std::string_view label) {
  if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
}

// Asks as the title bar's close button would, so a delete-event handler can still keep the window.
void Desktop::close(std::string_view label) {
  if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
}

// The pointer check keeps a late call for an old window from removing a newer one with the same
// label. `label` must not live inside the window record, which is freed before its last use.
void Desktop::forget_window(const std::string& label, const Window* window) {
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != window) return;
  windows_.erase(it);
  std::erase(window_order_, label);
}
}  // namespace corvane::shell
