// The desktop program's entry point.
#include "commands/register.hpp"
#include "services/desktop/dotenv.hpp"
#include "shell/context.hpp"
#include "shell/desktop.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_services.hpp"
#include "shell/single_instance.hpp"

#include <gtk/gtk.h>
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace corvane::shell {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

constexpr const char* kUsage =
    "Usage: corvane [corvane://install/MODEL]\n"
    "\n"
    "Opens the workspace window; a second launch brings the running one forward.\n"
    "A corvane://install/MODEL link hands that catalog model to the program to\n"
    "install.\n"
    "\n"
    "Settings are read from the environment, then from a .env file in the folder\n"
    "the program starts from or the nearest of its parents outside any project\n"
    "folder: CATALOG_API_BASE_URL, CORVANE_LLM_SERVER_URL, CORVANE_GITHUB_API_BASE,\n"
    "CORVANE_SKILLS_LIBRARY and CORVANE_STORAGE_PATH. CORVANE_OPENER,\n"
    "CORVANE_UPDATE_ENDPOINT and CORVANE_UPDATE_PUBKEY are read from the\n"
    "environment only (the update settings also from the build); a .env file's\n"
    "other keys are ignored.\n";

bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

struct ContextJob {
  std::optional<AppContext> context;
  bool failed = false;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = build_context();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits
// for it. Ends the program with status 101 when that fails.
AppContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n",
                 std::strerror(rc), rc);
    std::fflush(stderr);
    std::_Exit(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("the generated application context panicked during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

int run(int argc, char** argv) {
  // Answered before anything else: it needs no display, no session bus and
  // no running program to hand over to.
  if (asks_for_help(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const auto& warning : desktop::load_dotenv_from_current_dir()) {
    std::fprintf(stderr, "corvane: %s\n", warning.c_str());
  }
  bind_main_thread();

  AppContext context = build_context_on_own_thread();
  // A program already running in this session takes over this launch's
  // arguments (its model links); this process then ends, touching nothing.
  if (auto status = SingleInstance::claim_or_hand_over(context.identifier, argc, argv)) {
    return *status;
  }

  Options options;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("running the application failed: cannot open the display\n", stderr);
    return 101;
  }
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);

  Desktop desktop(std::move(context), std::move(options));
  SingleInstance::on_later_launch(
      [&desktop](const std::vector<std::string>& args) { desktop.on_later_launch(args); });
  register_page_services(desktop);
  commands::register_all(desktop.router());
  return desktop.run();
}

}  // namespace
}  // namespace corvane::shell

int main(int argc, char** argv) {
  // All threads allocate from one arena instead of one each: a task lands on
  // any of the runtime's workers, events are built on one thread and freed on
  // another, and memory the arena has used before is several times cheaper
  // to fill than fresh memory (large answers, listings, tool output).
  mallopt(M_ARENA_MAX, 1);
  const int status = corvane::shell::run(argc, argv);
  // Worker threads may still be running: leave without tearing down statics.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
