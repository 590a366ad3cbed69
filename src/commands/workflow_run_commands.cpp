// Running saved workflows (one step, or all of them), the assistant's
// `workflow_execution` tool, and the label and explanation of a tool call.
#include "commands/register.hpp"
#include "common/text.hpp"
#include "services/tools/tool_display.hpp"
#include "services/workflows/step_runner.hpp"
#include "services/workflows/workflow_run.hpp"
#include "storage/storage_root.hpp"

#include <cstdint>

namespace corvane::commands {

namespace {

// Registers the commands that run a stored workflow and those that put a tool call into words for
// the interface. Both run tasks follow one path: resolve the root, trim and check the ids, load
// the document against the digest the caller sends, then run it and turn the result or error into
// the answer. The order matters, since nothing is loaded for blank ids and nothing runs unless the
// load succeeded. The formatting commands take no storage path.
constexpr std::string_view kIdsRequired = "session_id and workflow_id are required";

}  // namespace

void register_workflow_run_commands(Router& router) {
  workflows::register_workflow_execution_tool();

  using Text = std::string;
  router.task("workflow_run_step",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"sessionId"},
                         Required<Text>{"workflowId"}, Required<int64_t>{"stepIndex"},
                         Optional<json::Value>{"inputs"}, Required<Text>{"digest"}},
              [](const Context&, std::optional<Text> storage_path, Text session_id,
                 Text workflow_id, int64_t step_index, std::optional<json::Value> inputs,
                 Text digest) -> std::expected<json::Value, std::string> {
                const auto root = storage::storage_path_from_arg(storage_path);
                // The trimmed copies stand in for the arguments from here on, so " s1 " and "s1"
                // address the same session.
                const std::string session(text::trim(session_id));
                const std::string workflow(text::trim(workflow_id));
                if (session.empty() || workflow.empty())
                  return std::unexpected(std::string(kIdsRequired));
                // Checked while the index is still signed: cast to size_t below, -1 would become
                // 18446744073709551615 where size_t has 64 bits.
                if (step_index < 0) return std::unexpected("step_index must be >= 0");
                // Only the steps the person was shown run.
                auto doc = workflows::load_shown_workflow(root, session, workflow, digest);
                // A failed load ends the call here, before the step is started.
                if (!doc) return std::unexpected(doc.error());
                auto result =
                    workflows::run_single_step(std::nullopt, *doc, root.string(),
                                               static_cast<size_t>(step_index), inputs, true);
                if (!result) return std::unexpected(result.error());
                // The result is serialised first, so the caller gets a JSON string to parse and
                // not an object: {"ok":true} arrives as "{\"ok\":true}".
                return json::Value(json::dump_compact(*result));
              });
  router.task("workflow_run",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"sessionId"},
                         Required<Text>{"workflowId"}, Optional<json::Value>{"inputs"},
                         Optional<Text>{"runId"}, Required<Text>{"digest"}},
              [](const Context& ctx, std::optional<Text> storage_path, Text session_id,
                 Text workflow_id, std::optional<json::Value> inputs, std::optional<Text> run_id,
                 Text digest) -> std::expected<json::Value, std::string> {
                const auto root = storage::storage_path_from_arg(storage_path);
                const std::string session(text::trim(session_id));
                const std::string workflow(text::trim(workflow_id));
                if (session.empty() || workflow.empty())
                  return std::unexpected(std::string(kIdsRequired));
                // Stays empty when runId is missing or blank, and the run is then given no live
                // output target.
                std::optional<tools::LiveOutput> live;
                if (run_id && !text::trim(*run_id).empty()) {
                  // LiveOutput is given the address of the app handle, not a copy, so the handle
                  // has to outlive its use.
                  live = tools::LiveOutput{&ctx.app(), Text(text::trim(*run_id))};
                }
                auto doc = workflows::load_shown_workflow(root, session, workflow, digest);
                if (!doc) return std::unexpected(doc.error());
                // Started by the user from the interface, with these steps in view: every
                // step runs as approved.
                auto report = workflows::run_workflow_document(*doc, root.string(), workflow,
                                                               inputs, live, true);
                if (!report) return std::unexpected(report.error());
                return json::Value(std::move(*report));
              });
  router.immediate(
      "chat_tool_format_display",
      std::tuple{Required<Text>{"name"}, AnyJson{"input"}, Optional<bool>{"forApproval"}},
      [](const Context&, Text name, json::Value input,
         std::optional<bool> for_approval) -> std::expected<json::Value, std::string> {
        // A line offered for approval is made from an input that reads, or not at all.
        if (for_approval.value_or(false)) {
          // With forApproval set, a failure here must not fall through to the display text below,
          // which would offer wording for an input that could not be read. A missing forApproval
          // counts as false.
          auto line = tools::shown_command_line(name, input);
          // The tool name goes into the message: "bash" gives "The bash input does not read."
          if (!line) return std::unexpected(fmt::format("The {} input does not read.", name));
          return json::Value(std::move(*line));
        }
        return json::Value(tools::format_tool_command_display(name, input));
      });
  router.task(
      "chat_tool_format_explanation", std::tuple{Required<Text>{"name"}, AnyJson{"input"}},
      [](const Context&, Text name, json::Value input) -> std::expected<json::Value, std::string> {
        return json::Value(tools::format_tool_explanation(name, input));
      });
}

}  // namespace corvane::commands
