// Commands of the desktop shell's own state: the recent project folders.
#include "commands/register.hpp"
#include "services/desktop/config_dir.hpp"
#include "services/desktop/recent_folders.hpp"
#include "services/desktop/tray_state.hpp"
#include "services/tools/repo_trust.hpp"

namespace corvane::commands {

void register_desktop_commands(Router& router) {
  router.immediate("recent_basis_record", std::tuple{Required<std::string>{"path"}},
                   [](const Context& ctx, std::string path) -> std::expected<void, std::string> {
                     auto tray = ctx.state<desktop::TrayMenuHandle>("recent_basis_record");
                     if (!tray) return std::unexpected(tray.error());
                     auto dir = desktop::config_dir();
                     if (!dir) return std::unexpected(dir.error());
                     auto list = desktop::record_and_save(*dir, path);
                     // The repository the folder holds when the program
                     // first sees it is the person's.
                     if (!list->empty() && list->front() == path)
                       tools::repo_trust::note_project_seen(path);
                     if (!list) return std::unexpected(list.error());
                     {
                       std::lock_guard lock((*tray)->mutex);
                       (*tray)->paths = *list;
                     }
                     return (*tray)->set_menu(*list);
                   });
}

}  // namespace corvane::commands
