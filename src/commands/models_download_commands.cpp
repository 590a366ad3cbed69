// Commands that install catalog variants and cancel running installs.
#include "commands/register.hpp"
#include "services/models/downloads.hpp"

namespace corvane::commands {

// Registers two task commands that connect the page to the download service: one runs an install
// and answers with its result, the other asks for a running install to be cancelled. The install
// gets the call's app handle; the cancel needs only the model id.
void register_models_download_commands(Router& router) {
  router.task("models_download", std::tuple{Required<models::DownloadModelInput>{"input"}},
              [](const Context& ctx,
                 models::DownloadModelInput input) -> std::expected<json::Value, std::string> {
                auto result = models::download_model(ctx.app(), input);
                if (!result) return std::unexpected(std::move(result.error()));
                return json::Value(std::move(*result));
              });
  router.task("models_cancel_download", std::tuple{Required<std::string>{"modelId"}},
              [](const Context&, std::string model_id) -> std::expected<void, std::string> {
                // Nothing is read back from this call, so the page gets null once it returns.
                models::cancel_download(model_id);
                return {};
              });
}

}  // namespace corvane::commands
