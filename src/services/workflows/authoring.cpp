// Saving and revising workflows for the assistant.
#include "services/workflows/authoring.hpp"

#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "services/tools/python_runner.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

namespace corvane::workflows {

namespace fs = std::filesystem;

namespace {

// Turns plan JSON from a tool call into workflow documents on disk. The save call is read into
// WorkflowInput records, null schemas become objects, the whole batch is validated, and then the
// plans are written one by one as YAML. Filling the schemas has to come before validation, because
// the step checks demand objects. A revision is wrapped as a one-plan save call, so it passes the
// same checks and the same writer. Registration hands these entry points to the tool dispatcher,
// and nothing is kept in memory between calls.
bool holds(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// A missing schema already reads as {}; one given as null becomes {} too.
void normalize_schemas(std::vector<WorkflowStep>& steps) {
  for (auto& step : steps) {
    // Just null is replaced. A schema given as a list or a string stays as it is, so that
    // validate_step can refuse it.
    if (step.input_schema.is_null()) step.input_schema = json::Value::object();
    if (step.output_schema.is_null()) step.output_schema = json::Value::object();
  }
}

// Returns at the first broken rule, so the caller gets one message at a time. The index in the
// messages counts from 0. The schemas are checked before the run, and a null schema that was not
// replaced beforehand is refused here.
std::expected<void, std::string> validate_step(const WorkflowInput& plan, size_t index,
                                               const WorkflowStep& step) {
  if (text::trim(step.tool).empty()) {
    return std::unexpected(fmt::format("workflow '{}': step {} needs tool", plan.id, index));
  }
  if (!step.input_schema.is_object()) {
    return std::unexpected(
        fmt::format("workflow '{}': step {} input_schema must be an object (use {{}} if empty)",
                    plan.id, index));
  }
  if (!step.output_schema.is_object()) {
    return std::unexpected(
        fmt::format("workflow '{}': step {} output_schema must be an object (use {{}} if empty)",
                    plan.id, index));
  }
  if (const auto* py = step.run.python()) {
    if (text::trim(py->code).empty()) {
      return std::unexpected(
          fmt::format("workflow '{}': python step {} needs code", plan.id, index));
    }
    if (looks_like_hardcoded_user_path(py->code) && !holds(py->code, "${")) {
      return std::unexpected(fmt::format(
          "workflow '{}': step {} python code must use placeholders, not hardcoded paths", plan.id,
          index));
    }
    // A value here is the refusal text itself. It gets the workflow and step in front, so that the
    // caller can tell which step of a batch was meant.
    if (auto refusal = tools::python_exec::validate_python_no_deletion(py->code)) {
      return std::unexpected(fmt::format("workflow '{}': step {}: {}", plan.id, index, *refusal));
    }
  } else if (const auto* cli = step.run.cli()) {
    if (text::trim(cli->command).empty()) {
      return std::unexpected(
          fmt::format("workflow '{}': cli step {} needs command", plan.id, index));
    }
    // Arguments are checked one at a time so that the message can name the position: with args
    // "-i" and "/home/ann/a.png" it speaks of arg[1].
    for (size_t a = 0; a < cli->args.size(); ++a) {
      const auto& arg = cli->args[a];
      if (looks_like_hardcoded_user_path(arg) && !holds(arg, "${")) {
        return std::unexpected(
            fmt::format("workflow '{}': step {} arg[{}] must use placeholders like "
                        "${{fileNames[0]}}, not hardcoded paths",
                        plan.id, index, a));
      }
    }
  }
  return {};
}

// Takes the plan by value and moves its fields out, so a caller that passes its plan with
// std::move must copy whatever it still needs, such as the id, beforehand.
WorkflowDocument document_of(WorkflowInput plan) {
  WorkflowDocument doc;
  doc.schema_version = 1;
  doc.id = std::move(plan.id);
  doc.label = std::move(plan.label);
  doc.description = std::move(plan.description);
  doc.tags = std::move(plan.tags);
  doc.ui = std::move(plan.ui);
  doc.steps = std::move(plan.steps);
  return doc;
}

}  // namespace

// The id and the steps are required, and the other fields stay unset when absent. Whether the id
// is blank or the list of steps is empty is left to validate_workflows.
std::expected<WorkflowInput, std::string> WorkflowInput::read_json(const json::Ordered& j) {
  WorkflowInput in;
  auto ok = json::RecordReader("WorkflowInput")
                .required("id", in.id)
                .optional("label", in.label)
                .optional("description", in.description)
                .optional("tags", in.tags)
                .optional("ui", in.ui)
                .required("steps", in.steps)
                .read(j);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

// Looks at the start of the trimmed text, while a placeholder anywhere clears it. "
// /home/ann/a.png" gives true, "/home/${params.user}/a.png" gives false.
bool looks_like_hardcoded_user_path(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.empty() || holds(t, "${")) return false;
  return t.starts_with("/Users/") || t.starts_with("/home/") || t.starts_with("C:\\");
}

// The id is checked before the steps because the later messages quote it. Ids are not compared
// with each other: two plans with one id both pass, and the later one is then written to the same
// path as the earlier.
std::expected<void, std::string> validate_workflows(const std::vector<WorkflowInput>& plans) {
  if (plans.empty()) return std::unexpected("workflows must be a non-empty array");
  for (const auto& plan : plans) {
    if (text::trim(plan.id).empty()) {
      return std::unexpected("each workflow must have a non-empty id");
    }
    if (plan.steps.empty())
      return std::unexpected(fmt::format("workflow '{}' has no steps", plan.id));
    for (size_t i = 0; i < plan.steps.size(); ++i) {
      if (auto ok = validate_step(plan, i, plan.steps[i]); !ok) return ok;
    }
  }
  return {};
}

namespace build_workflows {

// Nothing is written until the whole batch has passed validation. After that the plans are saved
// in order without rollback: if the third of three fails, the first two files stay and the call
// answers with the error.
std::expected<std::string, std::string> run(const json::Value& input,
                                            const std::string& storage_root,
                                            const std::optional<std::string>& session_id) {
  // An absent id and a blank one both come out empty here, so one test refuses the two. The paths
  // below use the trimmed form.
  const std::string session(session_id ? text::trim(*session_id) : std::string_view());
  if (session.empty()) {
    return std::unexpected("session_id is required to save workflow (injected by the app)");
  }
  std::vector<WorkflowInput> plans;
  auto read = json::RecordReader("BuildWorkflowsInput").required("workflows", plans).read(input);
  if (!read) return std::unexpected(read.error());
  for (auto& plan : plans) normalize_schemas(plan.steps);
  if (auto ok = validate_workflows(plans); !ok) return std::unexpected(ok.error());

  const fs::path root(storage_root);
  auto dir = session_workflows_dir(root, session);
  if (!dir) return std::unexpected(dir.error());
  if (auto made = files::create_dirs(*dir); !made) {
    return std::unexpected(fmt::format("create workflows dir: {}", made.error()));
  }

  json::Value saved = json::Value::array();
  json::Value workflows = json::Value::array();
  for (auto& plan : plans) {
    // Copied because the next line moves the plan away, while the id is still needed for both
    // paths and the "saved" entry.
    const std::string id = plan.id;
    WorkflowDocument doc = document_of(std::move(plan));
    auto yaml_path = workflow_yaml_path(root, session, id);
    if (!yaml_path) return std::unexpected(yaml_path.error());
    auto json_path = workflow_json_path(root, session, id);
    if (!json_path) return std::unexpected(json_path.error());
    // The paths and the full text are ready before the file is touched, so a failure in any of
    // them leaves an existing document as it was.
    auto yaml_text = workflow_document_to_yaml(doc);
    if (!yaml_text) return std::unexpected(yaml_text.error());
    const std::string shown = text::lossy_utf8(yaml_path->native());
    if (auto written = files::write_atomic(*yaml_path, *yaml_text); !written) {
      return std::unexpected(fmt::format("write {}: {}", shown, written.error()));
    }
    // An older JSON form of the same workflow goes; failures are ignored.
    std::error_code ec;
    // Done after the YAML is in place, so that a failed write does not cost the user the older
    // form.
    if (fs::exists(*json_path, ec)) fs::remove(*json_path, ec);
    saved.push_back(json::Value{{"id", id}, {"path", shown}});
    workflows.push_back(to_json(doc));
  }
  json::Value result = json::Value::object();
  result["ok"] = true;
  result["saved"] = std::move(saved);
  result["workflows"] = std::move(workflows);
  return json::dump_compact(result);
}

}  // namespace build_workflows

namespace fix_workflow {

// Fills id, label and steps and no other field, so the saved document carries no description, tags
// or ui.
std::expected<std::string, std::string> run(const tools::FixWorkflowInput& input,
                                            const std::string& storage_root,
                                            const std::optional<std::string>& session_id) {
  // The schemas given as null become {} in `build_workflows::run`.
  json::Value plan = json::Value::object();
  plan["id"] = input.workflow_id;
  plan["label"] = input.label ? json::Value(*input.label) : json::Value(nullptr);
  plan["steps"] = input.steps;
  json::Value build = json::Value::object();
  build["workflows"] = json::Value::array({std::move(plan)});
  return build_workflows::run(build, storage_root, session_id);
}

}  // namespace fix_workflow

void register_authoring_tools() {
  // The lambdas capture nothing, so the registered entries refer to nothing local to this call.
  tools::register_workflow_tools(tools::WorkflowTools{
      .build_workflows = &build_workflows::run,
      .read_steps = [](const json::Ordered& steps) -> std::expected<json::Value, std::string> {
        // The steps go through the typed form and back, so the dispatcher gets JSON for steps that
        // could be read, or else the reader's message.
        auto read = workflow_steps_from_json(steps);
        if (!read) return std::unexpected(read.error());
        return to_json(*read);
      },
      .count_plans = [](const json::Value& input) -> std::optional<std::pair<size_t, size_t>> {
        // Uses the same record reader as the save call but skips validation, so a plan without
        // steps still counts. Two plans with 3 and 2 steps give {2, 5}; unreadable input gives no
        // counts.
        std::vector<WorkflowInput> plans;
        if (!json::RecordReader("BuildWorkflowsInput").required("workflows", plans).read(input)) {
          return std::nullopt;
        }
        size_t steps = 0;
        for (const auto& p : plans) steps += p.steps.size();
        return std::pair{plans.size(), steps};
      },
      .fix_workflow = &fix_workflow::run,
  });
}

}  // namespace corvane::workflows
