// Registers the commands of every area with the router.
#include "commands/register.hpp"

namespace corvane::commands {

// Runs the registration function of each area once on the same router. Names have to be unique
// across areas, because Router::add replaces an existing entry and the later registration would
// win silently.
void register_all(Router& router) {
  register_storage_root_commands(router);
  register_desktop_commands(router);
  register_files_commands(router);
  register_models_store_commands(router);
  register_models_catalog_commands(router);
  register_chat_commands(router);
  register_logs_commands(router);
  register_tools_commands(router);
  register_models_download_commands(router);
  register_workflow_commands(router);
  register_models_run_commands(router);
  register_skills_commands(router);
  register_workflow_run_commands(router);
  register_models_manage_commands(router);
}

}  // namespace corvane::commands
