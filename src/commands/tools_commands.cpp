// The chat assistant's tool calls.
#include "commands/register.hpp"
#include "common/text.hpp"
#include "services/tools/child_run.hpp"
#include "services/tools/dispatch.hpp"

#include <memory>

namespace corvane::commands {

void register_tools_commands(Router& router) {
  using Text = std::string;
  router.task(
      "chat_tool_execute",
      std::tuple{Required<Text>{"name"}, AnyJson{"input"}, Required<Text>{"storagePath"},
                 Optional<Text>{"llmServerUrl"}, Optional<Text>{"trustLevel"},
                 Optional<Text>{"sessionId"}, Optional<Text>{"runId"}, Optional<Text>{"window"}},
      [](const Context& ctx, Text name, json::Value input, Text storage_path,
         std::optional<Text> llm_server_url, std::optional<Text> trust_level,
         std::optional<Text> session_id, std::optional<Text> run_id,
         std::optional<Text> window) -> std::expected<json::Value, std::string> {
        tools::ToolCall call{
            .name = std::move(name),
            .input = std::move(input),
            .storage_root = Text(text::trim(storage_path)),
            .chat_server_base = std::move(llm_server_url),
            .approved = trust_level == "user_approved",
        };
        if (session_id && !text::trim(*session_id).empty()) {
          call.session_id = Text(text::trim(*session_id));
        }
        std::unique_ptr<tools::StoppableRun> stoppable;
        if (run_id && !text::trim(*run_id).empty()) {
          call.live = tools::LiveOutput{&ctx.app(), Text(text::trim(*run_id))};
          // `window`: the window whose page started it, which ends it when it
          // loads anew.
          stoppable = std::make_unique<tools::StoppableRun>(
              call.live->run_id, Text(text::trim(window.value_or(Text()))));
        }
        auto result = tools::execute_tool(call);
        if (!result) return std::unexpected(std::move(result.error()));
        return json::Value(std::move(*result));
      });
  router.mark_call_scoped("chat_tool_execute");
  // Ends the processes of a running chat tool (the chat's Stop); answers
  // whether a run with that id was running.
  // Why every line the assistant runs in a folder would ask, said when the
  // folder is chosen; null when none need to.
  router.task("project_runs_ask", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) -> std::expected<json::Value, std::string> {
                auto why = tools::project_approval_needed(path);
                return why ? json::Value(*why) : json::Value();
              });
  router.immediate("chat_tool_stop", std::tuple{Required<Text>{"runId"}},
                   [](const Context&, Text run_id) -> std::expected<json::Ordered, std::string> {
                     return json::Ordered(tools::stop_run(text::trim(run_id)));
                   });
}

}  // namespace corvane::commands
