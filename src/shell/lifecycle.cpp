// Start, setup step, restart and quit.
#include "common/process.hpp"
#include "services/desktop/config_dir.hpp"
#include "services/desktop/deep_link.hpp"
#include "services/desktop/recent_folders.hpp"
#include "services/desktop/window_state.hpp"
#include "services/skills/staging.hpp"
#include "services/updates/program_file.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"
#include "shell/single_instance.hpp"
#include "shell/tray.hpp"
#include "storage/storage_root.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <unistd.h>

namespace corvane::shell {

std::string Desktop::restart() {
  // After an update the program's file holds the new version, while /proc/self/exe still
  // names the old one.
  const auto program = updates::restart_program_path();
  const auto failed = [](int err) {
    return fmt::format("restarting failed: {} (os error {})", std::strerror(err), err);
  };
  // What would stop the new program from starting is told while the pages can
  // still show it; they close only for a start that can go ahead.
  if (::access(program.c_str(), X_OK) != 0) return failed(errno);
  (void)save_window_states(desktop::kStateAll);
  auto hooks = std::move(exit_hooks_);
  for (auto& hook : hooks) hook();
  std::vector<std::string> args;
  for (size_t i = 0; i < options_.argv.size(); ++i) {
    if (i > 0 && options_.argv[i].starts_with(desktop::kDeepLinkPrefix)) continue;
    args.push_back(options_.argv[i]);
  }
  if (args.empty()) args.emplace_back("corvane");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Tools, runs and installs the program started end with it, as on Quit.
  process::end_all_children();
  close_pages_and_wait();
  std::fflush(stdout);
  std::fflush(stderr);
  // The new process claims the session's name for itself.
  SingleInstance::release();
  ::execv(program.c_str(), argv.data());
  const int err = errno;
  // The pages are gone: the program leaves with the reason.
  std::fprintf(stderr, "%s\n", failed(err).c_str());
  exit_status_ = 1;
  gtk_main_quit();
  return failed(err);
}

void Desktop::setup() {
  // Deep links among the launch arguments go to the page. Events wait for the
  // page to subscribe, so none is lost while it loads.
  for (const auto& id : desktop::deep_link_model_ids(options_.argv)) {
    if (find("main") != nullptr) emit("deep-link-install", json::Value(id));
  }

  tray_ = std::make_unique<Tray>(*this);
  auto paths = desktop::load_paths(config_dir_or_empty());
  if (auto built = tray_->init(paths); !built) {
    std::fprintf(stderr, "setting up the tray failed: %s\n", built.error().c_str());
    quit(101);
    return;
  }
  router_.manage<desktop::TrayMenuHandle>(tray_.get());

  // The "File" menu is part of every window (built with it); the main window
  // hides on close (its delete handler). Extra windows come back last.
  restore_extra_windows_from_manifest();

  // What skill installs killed in an earlier run left behind goes now, out of
  // the way of the start: in the default storage and in that of each recent
  // folder, where the page keeps its storage.
  std::vector<std::filesystem::path> roots{storage::resolve_storage_path()};
  for (const auto& folder : paths) roots.push_back(std::filesystem::path(folder) / ".corvane");
  std::thread([roots = std::move(roots)] {
    for (const auto& root : roots) skills::remove_stale_staging(root / "skills");
  }).detach();
}

int Desktop::run() {
  WebKitWebsiteDataManager* data_manager = nullptr;
  if (auto data = desktop::data_dir()) {
    const auto base = (*data / "webview").string();
    const auto cache = (*data / "webview-cache").string();
    data_manager = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
  } else {
    data_manager = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &Desktop::serve_page_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(
        web_context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          static_cast<Desktop*>(data)->on_automation_started(session);
        }),
        this);
  }

  auto files = desktop::LocalFileServer::start(std::string(kPageOrigin));
  if (files) {
    files_ = std::move(*files);
  } else {
    std::fprintf(stderr, "local files will not load: %s\n", files.error().c_str());
  }

  for (const auto& config : context_.windows) {
    if (!config.create_at_start) continue;
    if (auto built = build_window(config); !built) {
      std::fprintf(stderr, "running the application failed: %s\n", built.error().c_str());
      return 101;
    }
  }
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        static_cast<Desktop*>(data)->setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  end_on_signals();
  gtk_main();
  return exit_status_;
}

// Ended by a signal (a session's end, kill, Ctrl+C in the terminal), the
// program goes as on Quit: the tools, runs and installs it started end with
// it, and nothing they would still have done happens. A second signal while
// it goes ends what is left at once.
void Desktop::end_on_signals() {
  struct Ending {
    Desktop* desktop;
    int signal;
  };
  static bool ending = false;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(
        G_PRIORITY_HIGH, sig,
        +[](gpointer data) -> gboolean {
          const auto* end = static_cast<Ending*>(data);
          if (ending) {
            process::end_all_children();
            ::_exit(128 + end->signal);
          }
          ending = true;
          end->desktop->quit(128 + end->signal);
          return G_SOURCE_CONTINUE;
        },
        new Ending{this, sig}, +[](gpointer data) { delete static_cast<Ending*>(data); });
  }
}

void Desktop::quit(int status) {
  if (!on_main_thread()) {
    post_to_main([this, status] { quit(status); });
    return;
  }
  exit_status_ = status;
  (void)save_window_states(desktop::kStateAll);
  auto hooks = std::move(exit_hooks_);
  for (auto& hook : hooks) hook();
  // Tools, runs and installs the program started end with it.
  process::end_all_children();
  close_pages_then_leave();
}

// A page's local storage reaches the disk through WebKit's network process,
// which writes the last changes as it ends. Leaving while it still writes lets
// a start right after read the storage without them (a folder chosen just
// before Quit is gone), and whatever ends this program's process group with it
// ends that writer half way. So the pages and the web context are let go
// first, and the program leaves once WebKit's processes have ended, or after
// three seconds.
namespace {

constexpr gint64 kWebKitEndWait = 3 * G_USEC_PER_SEC;

bool webkit_still_ending(gint64 deadline) {
  return process::child_running("WebKit") && g_get_monotonic_time() < deadline;
}

}  // namespace

bool Desktop::let_pages_go() {
  if (leaving_) return false;
  leaving_ = true;
  std::vector<GtkWidget*> open;
  for (const auto& [label, window] : windows_) {
    if (!window->destroyed) open.push_back(window->window);
  }
  for (GtkWidget* widget : open) gtk_widget_destroy(widget);
  if (web_context_ != nullptr) {
    g_object_unref(web_context_);
    web_context_ = nullptr;
  }
  return true;
}

void Desktop::close_pages_then_leave() {
  if (!let_pages_go()) return;
  auto* deadline = new gint64(g_get_monotonic_time() + kWebKitEndWait);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      +[](gpointer data) -> gboolean {
        if (webkit_still_ending(*static_cast<gint64*>(data))) return G_SOURCE_CONTINUE;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      deadline, +[](gpointer data) { delete static_cast<gint64*>(data); });
}

// The same before a restart, which replaces this program in place: its main
// loop turns here until WebKit's processes have ended.
void Desktop::close_pages_and_wait() {
  if (!let_pages_go()) return;
  const gint64 deadline = g_get_monotonic_time() + kWebKitEndWait;
  while (webkit_still_ending(deadline)) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(20'000);
  }
}

}  // namespace corvane::shell
