/*
 * Gives pages the program's name, version and identifier: each handler captures its value from the
 * desktop's context while the services are registered, so a later call replies from that capture
 * without consulting the context again.
 */
#include "shell/services.hpp"

#include "shell/desktop.hpp"

namespace corvane::shell {

namespace {

void register_app_info(Desktop& desktop) {
  const auto& ctx = desktop.context();
  desktop.add_service("app", "name", [name = ctx.product_name](ServiceCall call) {
    call.reply(json::Value(name));
  });
  desktop.add_service("app", "version", [version = ctx.version](ServiceCall call) {
    call.reply(json::Value(version));
  });
  desktop.add_service("app", "identifier",
                      [id = ctx.identifier](ServiceCall call) { call.reply(json::Value(id)); });
}

}  // namespace

void register_page_services(Desktop& desktop) {
  register_app_info(desktop);
}

}  // namespace corvane::shell
