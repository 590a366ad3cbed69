#pragma once
// What the parts of the desktop program share and nobody else needs: a
// window's record and a few helpers.

#include "shell/desktop.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace corvane::shell {

// A window: its page as the bridge sees it (label, view and the bridge's
// state) and the window's own state.
struct Desktop::Window : PageBridge::Page {
  Desktop* owner = nullptr;
  GtkWidget* window = nullptr;
  bool secondary_close = false;
  bool close_agreed = false;  // the page let its unsaved edits go
  bool destroyed = false;     // GTK has torn the widgets down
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

// Asks the pages of the windows `labels`, one after the other, whether their
// unsaved edits may be dropped; `done` gets false as soon as one keeps them (or
// while another round of questions is still open).
void when_edits_may_go(Desktop& desktop, std::vector<std::string> labels,
                       std::function<void(bool)> done);

// The per-user configuration folder, or an empty path when there is none.
std::filesystem::path config_dir_or_empty();

}  // namespace corvane::shell
