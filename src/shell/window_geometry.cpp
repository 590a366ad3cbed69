// Saving and restoring the size, place and state of every window.
#include "services/desktop/config_dir.hpp"
#include "services/desktop/window_state.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"

#include <algorithm>

namespace corvane::shell {

std::expected<void, std::string> Desktop::save_window_states(uint32_t flags) {
  if (!on_main_thread()) return run_on_main([&] { return save_window_states(flags); });
  auto dir = desktop::config_dir();
  if (!dir) return std::unexpected(dir.error());
  desktop::WindowStates normal;
  desktop::WindowStates enlarged;
  for (const auto& label : window_order_) {
    Window* w = find(label);
    if (w == nullptr) continue;
    GtkWindow* gw = GTK_WINDOW(w->window);
    desktop::WindowState state;
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    const GdkWindowState now =
        gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
    state.maximized = (now & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.fullscreen = (now & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.visible = gtk_widget_get_visible(w->window);
    state.decorated = gtk_window_get_decorated(gw);
    gtk_window_get_size(gw, &state.width, &state.height);
    gtk_window_get_position(gw, &state.x, &state.y);
    (state.maximized || state.fullscreen ? enlarged : normal)[label] = state;
  }
  if (auto r = desktop::record_window_states(*dir, normal, flags); !r) return r;
  // A maximized or full-screen window keeps the size and place it had before.
  return desktop::record_window_states(*dir, enlarged,
                                       flags & ~(desktop::kStateSize | desktop::kStatePosition));
}

void Desktop::apply_saved_geometry(Window& w) {
  auto dir = desktop::config_dir();
  if (!dir) return;
  const auto states = desktop::load_window_states(*dir);
  auto it = states.find(w.label);
  if (it == states.end()) return;
  const auto& state = it->second;
  GtkWindow* gw = GTK_WINDOW(w.window);
  const WindowConfig& config = context_.windows.front();
  gtk_window_resize(gw, std::max(state.width, config.min_width),
                    std::max(state.height, config.min_height));
  gtk_window_move(gw, state.x, state.y);
  gtk_window_set_decorated(gw, state.decorated ? TRUE : FALSE);
  if (state.maximized) gtk_window_maximize(gw);
  if (state.fullscreen) gtk_window_fullscreen(gw);
  // Visibility is not restored: every window, the main one included, opens
  // shown (a hidden main window would leave only the tray, which a desktop
  // may not have).
}

}  // namespace corvane::shell
