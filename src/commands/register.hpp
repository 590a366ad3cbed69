// The registration functions of the command areas.
#pragma once

#include "commands/router.hpp"

namespace corvane::commands {

// Registers every command the program serves.
void register_all(Router& router);

// One function per area.
void register_storage_root_commands(Router& router);
void register_desktop_commands(Router& router);
void register_files_commands(Router& router);
void register_models_store_commands(Router& router);
void register_models_catalog_commands(Router& router);
void register_chat_commands(Router& router);
void register_logs_commands(Router& router);
void register_tools_commands(Router& router);
void register_models_download_commands(Router& router);
void register_workflow_commands(Router& router);
void register_models_run_commands(Router& router);
void register_skills_commands(Router& router);
void register_workflow_run_commands(Router& router);
void register_models_manage_commands(Router& router);

}  // namespace corvane::commands
