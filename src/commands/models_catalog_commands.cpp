// Commands over the model catalog service: the catalog, executor read-mes and
// model manifests.
#include "commands/register.hpp"
#include "common/platform.hpp"
#include "services/models/catalog_client.hpp"

namespace corvane::commands {

namespace {

// The `input` of `catalog_fetch_model_manifest`: {"modelId": ...} or [id].
struct ManifestInput {
  std::string model_id;

  // The local record is returned only after the reader has succeeded, so a failed read gives back
  // its error text and no half-filled input. A failed decode also stops the router before the
  // command body runs.
  static std::expected<ManifestInput, std::string> read_json(const json::Ordered& j) {
    ManifestInput in;
    auto r = json::RecordReader("CatalogFetchModelManifestInput")
                 .required("modelId", in.model_id)
                 .read(j);
    if (!r) return std::unexpected(r.error());
    return in;
  }
};

}  // namespace

// Registers four commands as tasks, so their bodies run on the host's task runtime while the
// router posts the answers back. A service failure passes through as the error text of the answer.
void register_models_catalog_commands(Router& router) {
  router.task("models_fetch_catalog", std::tuple{},
              [](const Context&) -> std::expected<json::Value, std::string> {
                auto catalog = models::fetch_catalog();
                if (!catalog) return std::unexpected(catalog.error());
                // Starting from an explicit array makes an empty catalog answer [] to the page.
                json::Value out = json::Value::array();
                for (const auto& entry : *catalog) out.push_back(models::write_model_entry(entry));
                return out;
              });
  router.task("models_platform", std::tuple{},
              [](const Context&) -> std::expected<json::Value, std::string> {
                return json::Value(kBuildPlatform);
              });
  router.task(
      "models_read_executor_readme", std::tuple{Required<std::string>{"executorId"}},
      [](const Context&, std::string executor_id) -> std::expected<json::Value, std::string> {
        auto text = models::read_executor_readme(executor_id);
        if (!text) return std::unexpected(text.error());
        return json::Value(std::move(*text));
      });
  // The body declares no return type, so the service's result goes to the router as it is. Its
  // type has to remain one that detail::to_answer accepts.
  router.task("catalog_fetch_model_manifest", std::tuple{Required<ManifestInput>{"input"}},
              [](const Context&, ManifestInput input) {
                return models::fetch_model_manifest_json(input.model_id);
              });
}

}  // namespace corvane::commands
