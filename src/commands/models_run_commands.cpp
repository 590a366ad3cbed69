// Commands that run models and tools on the user's files.
#include "commands/register.hpp"
#include "common/json_reader.hpp"
#include "common/uuid.hpp"
#include "services/models/model_run.hpp"
#include "services/models/tool_run.hpp"
#include "storage/storage_root.hpp"

namespace corvane::commands {
namespace {

using Text = std::string;
using Result = std::expected<json::Value, std::string>;

// The `input` of models_run.
struct ModelRunInput {
  Text model_id;
  Text file_path;
  // Left empty when the page sends no run id; run_id_of then makes one.
  std::optional<Text> run_id;

  // Returns the record only when the whole read succeeded; otherwise the reader's error text comes
  // back and the command body does not run.
  static std::expected<ModelRunInput, std::string> read_json(const json::Ordered& j) {
    ModelRunInput in;
    auto ok = json::RecordReader("ModelRunInput")
                  .required("modelId", in.model_id)
                  .required("filePath", in.file_path)
                  .optional("runId", in.run_id)
                  .read(j);
    if (!ok) return std::unexpected(ok.error());
    return in;
  }
};

// The `input` of models_run_tool.
struct ModelRunToolInput {
  Text model_id;
  std::vector<Text> file_paths;
  std::vector<Text> args;
  std::optional<Text> run_id;

  static std::expected<ModelRunToolInput, std::string> read_json(const json::Ordered& j) {
    ModelRunToolInput in;
    auto ok = json::RecordReader("ModelRunToolInput")
                  .required("modelId", in.model_id)
                  .required("filePaths", in.file_paths)
                  .required("args", in.args)
                  .optional("runId", in.run_id)
                  .read(j);
    if (!ok) return std::unexpected(ok.error());
    return in;
  }
};

// The caller's run id, or a new one when it sent none or the empty text.
Text run_id_of(const std::optional<Text>& run_id) {
  // For example, "r1" stays "r1", while both an absent id and "" give a fresh UUID.
  return run_id && !run_id->empty() ? *run_id : uuid_v4();
}

// Builds the same five keys for both run commands, with null for an error or model that is not
// set. A result that carries an error still makes a successful answer: the page has to look at
// `error` and `status`, because the command's own error text is used only when the service
// returned no result.
json::Value answer(const models::ModelRunResult& result, const Text& run_id) {
  return {{"error", result.error ? json::Value(*result.error) : json::Value(nullptr)},
          {"modelUsed", result.model_used ? json::Value(*result.model_used) : json::Value(nullptr)},
          {"output", result.output},
          {"runId", run_id},
          {"status", result.status}};
}

}  // namespace

// Registers the two run commands. Both settle the run id first, hand it to the service together
// with the app handle and shape the result with answer().
void register_models_run_commands(Router& router) {
  router.task(
      "models_run", std::tuple{Optional<Text>{"storagePath"}, Required<ModelRunInput>{"input"}},
      [](const Context& ctx, std::optional<Text> storage_path, ModelRunInput input) -> Result {
        // The text has already passed the router's check for a NUL character, which decode_arg
        // applies to the key `storagePath`.
        const auto root = storage::storage_path_from_arg(storage_path);
        // Chosen before the run, so the service and the answer use the same id even when it was
        // generated here.
        const Text run_id = run_id_of(input.run_id);
        auto result =
            models::model_run::run(root, input.model_id, input.file_path, run_id, ctx.app());
        // A failure answers with the error text alone, so a generated run id is not reported back
        // in this case.
        if (!result) return std::unexpected(result.error());
        return answer(*result, run_id);
      });

  // `storagePath` is accepted for symmetry with models_run and not used.
  router.task("models_run_tool",
              std::tuple{Optional<Text>{"storagePath"}, Required<ModelRunToolInput>{"input"}},
              [](const Context& ctx, std::optional<Text>, ModelRunToolInput input) -> Result {
                // The id has to be fixed before the tool starts, for the same reason as in
                // models_run.
                const Text run_id = run_id_of(input.run_id);
                auto result = models::run_tool_with_args(ctx.app(), input.model_id,
                                                         input.file_paths, input.args, run_id);
                if (!result) return std::unexpected(result.error());
                return answer(*result, run_id);
              });
}

}  // namespace corvane::commands
