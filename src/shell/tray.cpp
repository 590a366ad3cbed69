// The tray icon and its menu of recent project folders.
#include "shell/tray.hpp"

#include "services/desktop/config_dir.hpp"
#include "services/desktop/recent_folders.hpp"
#include "shell/desktop.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <charconv>
#include <filesystem>
#include <system_error>
#include <thread>

namespace corvane::shell {

namespace {

constexpr const char* kIdKey = "corvane-tray-id";
// The name a desktop's tray host holds on the session bus.
constexpr const char* kTrayHostName = "org.kde.StatusNotifierWatcher";
// How long after the host appears the icon should be registered with it, and how often an
// indicator that did not register is made anew.
constexpr unsigned kRegisterCheckMs = 1500;
constexpr int kMaxRemakes = 5;

// The indicator takes its icon from a file: the window icon is written once
// into the cache folder.
std::expected<std::filesystem::path, std::string> write_icon(const Icon& icon) {
  std::filesystem::path dir;
  if (const char* runtime = g_get_user_runtime_dir(); runtime != nullptr && *runtime != '\0') {
    dir = std::filesystem::path(runtime) / "corvane-tray";
  } else {
    dir = std::filesystem::path(g_get_user_cache_dir()) / "corvane-tray";
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create the tray icon folder: {}", ec.message()));
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                               icon.height, icon.width * 4, nullptr, nullptr);
  const auto file = dir / "corvane-tray.png";
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(fmt::format("cannot write the tray icon: {}", text));
  }
  return dir;
}

}  // namespace

Tray::~Tray() {
  if (host_watch_ != 0) g_bus_unwatch_name(host_watch_);
  if (check_source_ != 0) g_source_remove(check_source_);
  if (indicator_ != nullptr) {
    drop_secondary_target();
    g_object_unref(indicator_);
  }
}

// The indicator keeps the Show entry and follows its moves with a handler that
// names the indicator; the entry can outlive the indicator (it goes with its
// menu), so the handler goes before the indicator does.
void Tray::drop_secondary_target() {
  app_indicator_set_secondary_activate_target(indicator_, nullptr);
}

std::expected<void, std::string> Tray::init(const std::vector<std::string>& paths) {
  auto dir = write_icon(desktop_.context().icon);
  if (!dir) return std::unexpected(dir.error());
  icon_dir_ = dir->string();
  if (auto made = make_indicator(); !made) return made;
  // The icon shows only where a tray host watches for it on the session bus.
  host_watch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kTrayHostName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* tray = static_cast<Tray*>(data);
        tray->host_present_ = true;
        tray->check_registered_later();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Tray*>(data)->host_present_ = false;
      },
      this, nullptr);
  {
    std::lock_guard lock(mutex);
    this->paths = paths;
  }
  return set_menu(paths);
}

std::expected<void, std::string> Tray::make_indicator() {
  indicator_ = app_indicator_new_with_path(
      "corvane", "corvane-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  if (indicator_ == nullptr) return std::unexpected(std::string("cannot create the tray icon"));
  app_indicator_set_title(indicator_, desktop_.context().product_name.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

// A new indicator asks for its bus connection and for the tray host's name at the same time.
// When the name's answer comes first, the indicator library never registers the icon with the
// host and never tries again, so the icon would stay missing for as long as the program runs.
// While a host is present and the icon is not registered with it, the indicator is made anew,
// a few times at most.
void Tray::check_registered_later() {
  if (check_source_ != 0) return;
  check_source_ = g_timeout_add(
      kRegisterCheckMs,
      +[](gpointer data) -> gboolean {
        auto* tray = static_cast<Tray*>(data);
        tray->check_source_ = 0;
        tray->check_registered();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Tray::check_registered() {
  if (!host_present_ || indicator_ == nullptr) return;
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  if (connected || remakes_ >= kMaxRemakes) return;
  ++remakes_;
  // The old one goes first: it holds the icon's object path on the bus, and the library's
  // failed request keeps a reference to it that is never given back, so it is disposed of
  // explicitly.
  drop_secondary_target();
  g_object_run_dispose(G_OBJECT(indicator_));
  g_object_unref(indicator_);
  indicator_ = nullptr;
  if (!make_indicator()) return;
  std::vector<std::string> current;
  {
    std::lock_guard lock(mutex);
    current = paths;
  }
  (void)set_menu(current);
  check_registered_later();
}

Tray::Menu Tray::build_menu(const std::vector<std::string>& paths) {
  GtkWidget* menu = gtk_menu_new();
  auto add_item = [this](GtkWidget* parent, const std::string& id, const std::string& text,
                         bool enabled) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id.c_str()), g_free);
    gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       const auto* item_id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(it), kIdKey));
                       static_cast<Tray*>(data)->on_menu_event(item_id);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(parent), item);
    return item;
  };

  add_item(menu, "tray_new_window", "New Window", true);
  GtkWidget* recents = gtk_menu_item_new_with_label("Open recents");
  GtkWidget* submenu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(recents), submenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), recents);
  if (paths.empty()) {
    add_item(submenu, "tray_recent_none", "No recent folders", false);
  } else {
    for (size_t i = 0; i < paths.size() && i < desktop::kMaxRecentFolders; ++i) {
      add_item(submenu, fmt::format("tray_recent_{}", i), desktop::display_label(paths[i]), true);
    }
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget* show = add_item(menu, "tray_show", "Show", true);
  add_item(menu, "tray_quit", "Quit", true);
  gtk_widget_show_all(menu);
  return {menu, show};
}

std::expected<void, std::string> Tray::set_menu(const std::vector<std::string>& paths) {
  if (indicator_ == nullptr) return std::unexpected(std::string("the tray icon does not exist"));
  const Menu menu = build_menu(paths);
  // The new Show entry becomes the middle click's only once its menu is the
  // indicator's: the indicator looks for the entry in the menu it has, and
  // a menu it does not know makes it read past the menu's top.
  app_indicator_set_menu(indicator_, GTK_MENU(menu.menu));
  app_indicator_set_secondary_activate_target(indicator_, menu.show);
  return {};
}

void Tray::on_menu_event(std::string_view id) {
  if (id == "tray_new_window") {
    try {
      std::thread([this] { (void)desktop_.open_new_window(); }).detach();
    } catch (const std::system_error&) {
      std::fputs("failed to spawn thread\n", stderr);
      std::_Exit(101);
    }
  } else if (id == "tray_show") {
    desktop_.show("main");
    desktop_.focus("main");
  } else if (id == "tray_quit") {
    desktop_.request_quit();
  } else if (id.starts_with("tray_recent_") && id != "tray_recent_none") {
    const auto digits = id.substr(std::string_view("tray_recent_").size());
    size_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return;
    std::lock_guard lock(mutex);
    if (n < paths.size()) desktop_.show_window_and_emit_basis_folder(paths[n]);
  }
}

}  // namespace corvane::shell
