// Workflow documents and their YAML and JSON forms.
#pragma once

// Workflow documents: the records, their YAML form (how every workflow is
// stored), their JSON form (inside tool results, and older stored files), and
// where a chat session's workflow files lie under the storage root:
// `<storage root>/workflows/<session id>/<stem>.yaml`.

#include "common/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::workflows {

// How a step runs: a command line or a Python script, told apart by `kind`.
struct WorkflowStepRun {
  struct Cli {
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
  };
  struct Python {
    std::string code;
    std::optional<std::string> cwd;
  };

  std::variant<Cli, Python> value;

  // "cli" or "python".
  std::string_view kind() const;
  const Cli* cli() const { return std::get_if<Cli>(&value); }
  const Python* python() const { return std::get_if<Python>(&value); }

  // The JSON form: an object holding `kind`, or a list of the kind and the
  // variant's values.
  static std::expected<WorkflowStepRun, std::string> read_json(const json::Ordered& j);
};

struct WorkflowStep {
  std::string tool;
  std::optional<std::string> label;
  std::optional<json::Value> ui;
  // A missing schema reads as an empty object; one given as null stays null.
  json::Value input_schema = json::Value::object();
  json::Value output_schema = json::Value::object();
  WorkflowStepRun run;

  static std::expected<WorkflowStep, std::string> read_json(const json::Ordered& j);
};

struct WorkflowDocument {
  uint32_t schema_version = 1;
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
  std::optional<json::Value> ui;
  std::vector<WorkflowStep> steps;

  static std::expected<WorkflowDocument, std::string> read_json(const json::Ordered& j);
};

// JSON form: keys sorted, absent optional keys left out.
json::Value to_json(const WorkflowStepRun& run);
json::Value to_json(const WorkflowStep& step);
json::Value to_json(const std::vector<WorkflowStep>& steps);
json::Value to_json(const WorkflowDocument& doc);

// The YAML text of a document, keys in their declared order; the emitter's
// message should it fail.
std::expected<std::string, std::string> workflow_document_to_yaml(const WorkflowDocument& doc);

// Reads a document from its YAML or JSON text. Errors name the record-level
// fault; the YAML reader adds " at line L column C".
std::expected<WorkflowDocument, std::string> workflow_document_from_yaml(std::string_view text);
std::expected<WorkflowDocument, std::string> workflow_document_from_json(std::string_view text);

// Reads a list of steps from a JSON value, with the record-level texts alone.
std::expected<std::vector<WorkflowStep>, std::string> workflow_steps_from_json(
    const json::Ordered& j);

// The file-name stem of a workflow id: trimmed, every character other than an
// ASCII letter, digit or "-" replaced by "_". "workflow id is empty", "invalid
// workflow id" (a "/", "\" or "..").
std::expected<std::string, std::string> sanitize_workflow_id(std::string_view workflow_id);

// `<storage root>/workflows/<session id>`, the id used as given; "invalid
// session id" when it is empty or holds "/", "\" or "..".
std::expected<std::filesystem::path, std::string> session_workflows_dir(
    const std::filesystem::path& storage_root, std::string_view session_id);

// `<session folder>/<stem>.yaml` and `.json`; the workflow id is checked
// before the session id. Nothing on disk is touched.
std::expected<std::filesystem::path, std::string> workflow_yaml_path(
    const std::filesystem::path& storage_root, std::string_view session_id,
    std::string_view workflow_id);
std::expected<std::filesystem::path, std::string> workflow_json_path(
    const std::filesystem::path& storage_root, std::string_view session_id,
    std::string_view workflow_id);

// The stored file of a workflow: the YAML path when it exists, else the JSON
// path when it exists, else "workflow not found: expected {} or {}".
std::expected<std::filesystem::path, std::string> resolve_workflow_read_path(
    const std::filesystem::path& storage_root, std::string_view session_id,
    std::string_view workflow_id);

// Reads the stored document of a workflow: "read workflow {}: {}", "parse
// workflow {}: {}" and the texts of the path operations. The document's own
// `id` is kept as stored.
std::expected<WorkflowDocument, std::string> load_workflow_document(
    const std::filesystem::path& storage_root, std::string_view session_id,
    std::string_view workflow_id);

// A stored workflow as read at one moment: its document and the digest of the
// file's bytes (SHA-256, lower-case hex), which tells whether the file changed
// since.
struct StoredWorkflow {
  WorkflowDocument doc;
  std::string digest;
};

// Reads the stored file once, as `load_workflow_document` does.
std::expected<StoredWorkflow, std::string> load_stored_workflow(
    const std::filesystem::path& storage_root, std::string_view session_id,
    std::string_view workflow_id);

// The refusal of a run whose workflow is no longer the one shown.
inline constexpr std::string_view kWorkflowChanged =
    "The workflow changed since its steps were shown. Check the steps shown now and press Run "
    "again.";

// The stored document when the file is still the one whose digest was shown
// (`shown_digest`); `kWorkflowChanged` otherwise. The document answered is the one whose bytes were
// compared.
std::expected<WorkflowDocument, std::string> load_shown_workflow(
    const std::filesystem::path& storage_root, std::string_view session_id,
    std::string_view workflow_id, std::string_view shown_digest);

}  // namespace corvane::workflows
