// One instance per user session, held through GApplication on the session bus.
#include "shell/single_instance.hpp"

#include <gio/gio.h>

namespace corvane::shell {

namespace {

GApplication* g_app = nullptr;
std::function<void(const std::vector<std::string>&)> g_handler;

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  if (g_handler) g_handler(args);
  return 0;
}

}  // namespace

std::optional<int> SingleInstance::claim_or_hand_over(const std::string& id, int argc,
                                                      char** argv) {
  if (!g_application_id_is_valid(id.c_str())) return std::nullopt;
  g_app = g_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(g_app, "command-line", G_CALLBACK(on_command_line), nullptr);
  GError* error = nullptr;
  if (!g_application_register(g_app, nullptr, &error)) {
    // The name could not be claimed or looked up: run on our own.
    g_error_free(error);
    g_clear_object(&g_app);
    return std::nullopt;
  }
  if (!g_application_get_is_remote(g_app)) return std::nullopt;
  // Another instance runs: it gets the arguments and answers with a status.
  const int status = g_application_run(g_app, argc, argv);
  g_clear_object(&g_app);
  return status;
}

void SingleInstance::on_later_launch(std::function<void(const std::vector<std::string>&)> handler) {
  g_handler = std::move(handler);
}

void SingleInstance::release() {
  if (g_app == nullptr) return;
  if (GDBusConnection* bus = g_application_get_dbus_connection(g_app)) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  }
}

}  // namespace corvane::shell
