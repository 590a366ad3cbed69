// Commands of the model store, tool detection and the chat's model status.
#include "commands/register.hpp"
#include "services/models/catalog_records.hpp"
#include "services/models/model_status.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"

namespace corvane::commands {

// Registers task commands that answer questions about installed models, detected tools, install
// options and the models the chat can use. Each body calls one service function and passes its
// failure on as the error text. The list commands turn their records into JSON one by one, while
// the others wrap or forward the service's result.
void register_models_store_commands(Router& router) {
  using Text = std::string;
  using Result = std::expected<json::Value, std::string>;

  router.task("models_list_installed", std::tuple{}, [](const Context&) -> Result {
    auto records = models::list_installed();
    if (!records) return std::unexpected(records.error());
    // An explicit array, so that having nothing installed answers [] and not an error.
    json::Value answer = json::Value::array();
    for (const auto& record : *records) answer.push_back(models::install_meta_to_json(record));
    return answer;
  });

  router.task("models_detect_tools", std::tuple{}, [](const Context&) -> Result {
    auto statuses = models::detect_tools_status();
    if (!statuses) return std::unexpected(statuses.error());
    json::Value answer = json::Value::array();
    for (const auto& status : *statuses) answer.push_back(models::write_tool_status(status));
    return answer;
  });

  router.task("models_resolve_command_to_model_id", std::tuple{Required<Text>{"command"}},
              [](const Context&, Text command) -> Result {
                auto model_id = models::resolve_command_to_model_id(command);
                if (!model_id) return std::unexpected(model_id.error());
                // Two layers are unwrapped here: the expected was checked above, and the optional
                // inside it says whether the command belongs to a model. A command without a model
                // therefore answers null, while a failed lookup answers with an error text.
                return *model_id ? json::Value(**model_id) : json::Value(nullptr);
              });

  // The service's return type becomes the body's, so a change to it must still fit one of the
  // to_answer overloads.
  router.task("models_check_tool_status", std::tuple{Required<Text>{"modelId"}},
              [](const Context&, Text model_id) { return models::check_tool_status(model_id); });

  router.task("models_chat_available_catalog_ids", std::tuple{}, [](const Context&) -> Result {
    auto ids = models::chat_available_catalog_ids();
    if (!ids) return std::unexpected(ids.error());
    return json::Value(*ids);
  });

  router.task(
      "models_install_options", std::tuple{Required<Text>{"modelId"}},
      [](const Context&, Text model_id) -> Result { return models::install_options(model_id); });
}

}  // namespace corvane::commands
