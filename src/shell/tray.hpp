#pragma once
// The tray icon with its menu.

#include "services/desktop/tray_state.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace corvane::shell {

class Desktop;

// The tray icon with its menu: New Window, the recent project folders, Show
// and Quit.
//
// The indicator protocol has no left-click event and always opens the menu on
// a click; the action of a left click (show the main window) is given to the
// indicator's secondary activation (a middle click) instead.
class Tray final : public desktop::TrayMenuHandle {
 public:
  explicit Tray(Desktop& desktop) : desktop_(desktop) {}
  ~Tray() override;

  // Creates the icon with a menu built from `paths` and keeps `paths`.
  std::expected<void, std::string> init(const std::vector<std::string>& paths);
  std::expected<void, std::string> set_menu(const std::vector<std::string>& paths) override;

  // What a menu entry does, by its id.
  void on_menu_event(std::string_view id);

  // Whether a tray host shows the icon now (main thread).
  bool host_present() const { return host_present_; }

 private:
  struct Menu {
    GtkWidget* menu;
    GtkWidget* show;  // the entry a middle click activates
  };
  Menu build_menu(const std::vector<std::string>& paths);
  void drop_secondary_target();
  std::expected<void, std::string> make_indicator();
  void check_registered_later();
  void check_registered();

  Desktop& desktop_;
  AppIndicator* indicator_ = nullptr;
  std::string icon_dir_;
  unsigned host_watch_ = 0;
  bool host_present_ = false;
  unsigned check_source_ = 0;
  int remakes_ = 0;
};

}  // namespace corvane::shell
