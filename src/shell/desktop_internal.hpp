#pragma once
// What the parts of the desktop program share and nobody else needs: a
// window's record and a few helpers.

#include "shell/desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::shell {

struct Desktop::Window {
  Desktop* owner = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool secondary_close = false;
  bool close_agreed = false;  // the page let its unsaved edits go
  bool destroyed = false;     // GTK has torn the widgets down
  bool loaded_once = false;   // the first page has finished loading
  std::set<std::string, std::less<>> subscribed;
  // Start-up events held until the page listens, as ["name",payload] texts.
  std::map<std::string, std::deque<std::string>, std::less<>> held;
  // Events waiting for the end of this turn of the main loop: texts of JSON
  // arrays without their closing brackets, one per script call.
  std::vector<std::string> outbox;
};

// Starts a short-lived thread that is never joined; a thread that cannot be
// started ends the program.
template <class Fn>
void spawn_detached(Fn fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
}

// The script every page of the application gets before its own scripts run:
// the window's label and the bridge to the core.
// What a page learns of its window and the program before its scripts run.
struct BridgeSettings {
  std::string label;
  std::string file_base;                       // address prefix of local files
  std::optional<std::string> chat_server_url;  // as configured, or none
  bool automation = false;                     // driven by WebDriver (test handles)
};
std::string bridge_script(const BridgeSettings& settings);

// Asks the pages of the windows `labels`, one after the other, whether their
// unsaved edits may be dropped; `done` gets false as soon as one keeps them (or
// while another round of questions is still open).
void when_edits_may_go(Desktop& desktop, std::vector<std::string> labels,
                       std::function<void(bool)> done);

// Whether `uri` is a page of the application.
bool is_app_address(std::string_view uri);

// The per-user configuration folder, or an empty path when there is none.
std::filesystem::path config_dir_or_empty();

}  // namespace corvane::shell
