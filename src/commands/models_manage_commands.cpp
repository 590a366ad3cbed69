// Commands that install runtime dependencies, uninstall models and tools and
// install package managers.
#include "commands/register.hpp"
#include "services/models/homebrew.hpp"
#include "services/models/model_delete.hpp"
#include "services/models/pip_install.hpp"
#include "services/models/runtime_deps.hpp"
#include "services/package_managers.hpp"

namespace corvane::commands {

// Fills the install route table by URL prefix, then registers the commands that delete models,
// handle runtime dependencies and deal with package managers. The routes are set while commands
// are being registered, so this function has to run before a download that needs one of them. Most
// bodies only decode their arguments and hand the service's result back; run_install is the one
// command answered without a task.
void register_models_manage_commands(Router& router) {
  // `models_download` reaches Homebrew through the download route table.
  models::set_install_route("brewcask://", models::homebrew_install_route(true));
  models::set_install_route("brew://", models::homebrew_install_route(false));
  models::set_install_route("pip://", models::pip_install_route());
  router.task("models_delete",
              std::tuple{Required<std::string>{"modelId"}, Required<std::string>{"category"},
                         Optional<std::string>{"quantId"}},
              [](const Context&, std::string model_id, std::string category,
                 std::optional<std::string> quant_id) -> std::expected<void, std::string> {
                // An absent or null quantId arrives here as an empty optional and is passed on
                // that way.
                return models::delete_model(model_id, category, quant_id);
              });
  router.task("models_install_runtime_dep_in_app", std::tuple{Required<std::string>{"depId"}},
              [](const Context& ctx, std::string dep_id) -> std::expected<void, std::string> {
                // The page's id is mapped here just as in models_check_runtime_dep, so checking
                // and installing the same depId concern the same dependency. Change both together.
                return models::install_dep_in_app(ctx.app(), models::map_runtime_dep_id(dep_id));
              });
  router.task("models_check_runtime_dep", std::tuple{Required<std::string>{"depId"}},
              [](const Context&, std::string dep_id) -> std::expected<json::Value, std::string> {
                return json::Value(models::is_dep_available(models::map_runtime_dep_id(dep_id)));
              });
  router.task("package_managers_detect", std::tuple{},
              [](const Context&) -> std::expected<json::Value, std::string> {
                return package_managers::detect_all();
              });
  // Answered on the delivering thread: it only starts the install's task.
  router.immediate("package_managers_run_install", std::tuple{Required<std::string>{"managerId"}},
                   [](const Context& ctx, std::string id) -> std::expected<void, std::string> {
                     // A null answer means that the install was started, not that it has finished.
                     return package_managers::run_install(ctx.app(), id);
                   });
  router.task("package_managers_open_install_url", std::tuple{Required<std::string>{"url"}},
              [](const Context&, std::string url) -> std::expected<void, std::string> {
                return package_managers::open_install_url(url);
              });
}

}  // namespace corvane::commands
