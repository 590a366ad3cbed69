// The tray menu's state and the recent folders it shows.
#pragma once

#include <expected>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::desktop {

// The tray menu and the recent folders it was built from. The desktop shell
// owns the one instance; position i of `paths` is the menu entry
// "tray_recent_<i>".
class TrayMenuHandle {
 public:
  virtual ~TrayMenuHandle() = default;

  std::mutex mutex;
  std::vector<std::string> paths;  // guarded by `mutex`

  // Replaces the tray's menu with one built from `paths`.
  virtual std::expected<void, std::string> set_menu(const std::vector<std::string>& paths) = 0;
};

}  // namespace corvane::desktop
