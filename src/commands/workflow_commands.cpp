// The workflow library, and the assistant's workflow authoring tools.
#include "commands/register.hpp"
#include "common/text.hpp"
#include "services/workflows/authoring.hpp"
#include "services/workflows/library.hpp"
#include "storage/storage_root.hpp"

namespace corvane::commands {

namespace {

// Registers the tasks that list, read and delete stored workflows, and the assistant's authoring
// tools with them. Each task turns the optional storagePath into a root and hands it to the
// workflow library; reading and deleting first pass their two ids through a shared trimming check.
// Failures come back as text in the expected value. The digest given out with a document is what
// the run tasks later ask for.
struct WorkflowRef {
  std::string session_id;
  std::string workflow_id;
};

// Both ids are trimmed before the emptiness test, so a blank "  " fails like a missing id, while "
// a " becomes "a". A returned ref therefore holds two non-empty ids.
std::expected<WorkflowRef, std::string> trimmed_ref(std::string_view session_id,
                                                    std::string_view workflow_id) {
  WorkflowRef ref{std::string(text::trim(session_id)), std::string(text::trim(workflow_id))};
  if (ref.session_id.empty() || ref.workflow_id.empty()) {
    return std::unexpected("session_id and workflow_id are required");
  }
  return ref;
}

}  // namespace

void register_workflow_commands(Router& router) {
  workflows::register_authoring_tools();

  using Text = std::string;
  router.task("workflow_list", std::tuple{Optional<Text>{"storagePath"}},
              [](const Context&,
                 std::optional<Text> storage_path) -> std::expected<json::Ordered, std::string> {
                auto rows = workflows::list_workflows(storage::storage_path_from_arg(storage_path));
                if (!rows) return std::unexpected(rows.error());
                // Starts as an array so that a library without workflows answers [] and not null.
                json::Ordered out = json::Ordered::array();
                for (const auto& row : *rows) out.push_back(workflows::to_json(row));
                return out;
              });
  router.task("workflow_get",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"sessionId"},
                         Required<Text>{"workflowId"}},
              [](const Context&, std::optional<Text> storage_path, Text session_id,
                 Text workflow_id) -> std::expected<json::Ordered, std::string> {
                const auto root = storage::storage_path_from_arg(storage_path);
                auto ref = trimmed_ref(session_id, workflow_id);
                if (!ref) return std::unexpected(ref.error());
                auto stored =
                    workflows::load_stored_workflow(root, ref->session_id, ref->workflow_id);
                if (!stored) return std::unexpected(stored.error());
                // The document and the digest set below come from one load, so they belong
                // together.
                json::Ordered out = workflows::workflow_document_out(stored->doc);
                // What a Run of the steps shown hands back, so that it runs only those.
                out["digest"] = stored->digest;
                return out;
              });
  router.task("workflow_delete",
              std::tuple{Optional<Text>{"storagePath"}, Required<Text>{"sessionId"},
                         Required<Text>{"workflowId"}},
              [](const Context&, std::optional<Text> storage_path, Text session_id,
                 Text workflow_id) -> std::expected<void, std::string> {
                const auto root = storage::storage_path_from_arg(storage_path);
                auto ref = trimmed_ref(session_id, workflow_id);
                if (!ref) return std::unexpected(ref.error());
                // Uses the trimmed ids just as workflow_get does, so an id with stray blanks names
                // the same workflow in both.
                return workflows::delete_workflow_files(root, ref->session_id, ref->workflow_id);
              });
}

}  // namespace corvane::commands
