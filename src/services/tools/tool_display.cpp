// Labels and approval-card texts of the assistant's tool calls.
#include "services/tools/tool_display.hpp"

#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/dispatch.hpp"
#include "services/tools/models_checker.hpp"
#include "services/tools/python_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

namespace corvane::tools {

namespace {

// Treats a missing string and one of blanks alike. Where this returns false the optional holds a
// value, and the callers dereference it on that ground.
bool blank(const std::optional<std::string>& s) {
  return !s || text::trim(*s).empty();
}

// Checks the type by hand and answers nothing for an input that is no object, or a path that is
// missing, no string or blank. The label and the explanation both rely on that to choose their
// fallback.
std::optional<std::string> skill_path(const json::Value& input) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find("skill_path");
  if (it == input.end() || !it->is_string()) return std::nullopt;
  const std::string_view t = text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The workflow tools read their inputs with the workflow code's own readers,
// which it registers; until then the inputs do not read.
std::expected<FixWorkflowInput, std::string> read_fix(const json::Value& input) {
  auto read_steps = registered_workflow_tools().read_steps;
  if (!read_steps) return std::unexpected("no workflow step reader");
  return read_fix_workflow_input(input, read_steps);
}

// Number of plans and of their steps.
std::optional<std::pair<size_t, size_t>> read_build(const json::Value& input) {
  auto count_plans = registered_workflow_tools().count_plans;
  if (!count_plans) return std::nullopt;
  return count_plans(input);
}

std::optional<std::string> read_workflow_id(const json::Value& input) {
  std::string workflow_id;
  std::optional<json::Value> inputs;
  // `inputs` goes through the reader as well, so a call whose `inputs` does not read yields no id.
  // Its value is then dropped, as the texts show only the id.
  if (!json::RecordReader("WorkflowExecutionInput")
           .required("workflow_id", workflow_id)
           .optional("inputs", inputs)
           .read(input)) {
    return std::nullopt;
  }
  return std::string(text::trim(workflow_id));
}

// Builds the label from the program that is named and then the code. An explicit interpreter comes
// first, then the Python of an installed model, and plain `python3` stands when neither is given.
std::string python_line(const python_exec::PythonExecInput& in) {
  std::string label = "python3";
  if (!blank(in.interpreter)) {
    label = text::lossy_utf8(python_exec::expand_interpreter_path(*in.interpreter).native());
  } else if (!blank(in.pip_model_id)) {
    const std::string id(text::trim(*in.pip_model_id));
    // No Python found for the model still gives a label, one that tells the user what has to be
    // installed first.
    if (auto python = models::pip_venv_python_for_model(id)) {
      label = text::lossy_utf8(python->native());
    } else {
      label = fmt::format("pip_model_id={} (install model from app first)", id);
    }
  }
  // Splits by hand at line feeds and drops the carriage return before each. The code
  // `a=1\r\nprint(a)` gives two lines and the label `python3 a=1 print(a)`.
  std::vector<std::string> lines;
  std::string_view code = text::trim(in.code);
  while (true) {
    const size_t nl = code.find('\n');
    // At the last line `nl` is npos and substr takes all that is left, so code without a line feed
    // still gives one entry.
    std::string_view line = code.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    code.remove_prefix(nl + 1);
  }
  // Blank lines inside the code count: `a`, an empty line and `b` make three, shown as `python3 (3
  // lines)`. Shorter code is shown in full on the one line.
  if (lines.size() >= 3) return fmt::format("{} ({} lines)", label, lines.size());
  return fmt::format("{} {}", label, fmt::join(lines, " "));
}

void append_cwd_markdown(std::vector<std::string>& parts, const std::optional<std::string>& cwd) {
  if (!blank(cwd)) parts.push_back(fmt::format("Working folder: `{}`.", text::trim(*cwd)));
}

// Puts together one paragraph: what the call does, the working folder if one is set, and a closing
// sentence. The first part is the call's own summary, else a line from the catalog, else one that
// names the command's first word.
std::string shell_explanation(const json::Value& input) {
  auto in = cli::CliInput::read(input);
  if (!in || text::trim(in->command).empty()) {
    return "A tool will run on your computer after you approve it.";
  }
  const std::string_view command = text::trim(in->command);
  const std::string word(text::first_word(command));
  std::vector<std::string> parts;
  if (!blank(in->summary_for_user)) {
    parts.emplace_back(text::trim(*in->summary_for_user));
  } else {
    // Stays empty when the catalog cannot be fetched, no model matches the word, or the model's
    // name is blank. The general sentence below then takes its place, so a failed request does not
    // fail the explanation.
    std::optional<std::string> lead;
    // Reached only without a summary, so a call that brings one does not wait for the catalog.
    if (auto catalog = models::fetch_catalog()) {
      if (auto id = models::resolve_binary_to_model_id(*catalog, word)) {
        for (const auto& entry : *catalog) {
          if (entry.model_id != *id) continue;
          const std::string_view name = text::trim(entry.model_name);
          if (!name.empty()) {
            // For the command `demo in.txt`, an entry named `Demo` with the subtitle `Batch tool`
            // gives `Use **Demo** — Batch tool.`; with a blank subtitle it is `Use **Demo** on
            // your computer.`
            lead = blank(entry.sub_title)
                       ? fmt::format("Use **{}** on your computer.", name)
                       : fmt::format("Use **{}** — {}.", name, text::trim(*entry.sub_title));
          }
          // The first entry with the id settles it, even when its name is blank and `lead` stays
          // empty.
          break;
        }
      }
    }
    parts.push_back(lead.value_or(fmt::format(
        "Use **{}** on your computer (you can review details before approving).", word)));
  }
  append_cwd_markdown(parts, in->cwd);
  parts.emplace_back(
      "Runs on your computer only. It may read or change files you pointed at. Nothing will be "
      "installed.");
  // Each part is a whole sentence, so a single blank between them makes running text.
  return text::join(parts, " ");
}

std::string python_explanation(const json::Value& input) {
  auto in = python_exec::PythonExecInput::read(input);
  // Input that does not read still gets a text, as the card has to show something.
  if (!in) return "A small automated step will run on your computer after you approve it.";
  std::vector<std::string> parts;
  parts.push_back(blank(in->summary_for_user)
                      ? "Run a **small batch step** on your computer—one approval runs "
                        "everything in this step."
                      : std::string(text::trim(*in->summary_for_user)));
  if (!blank(in->pip_model_id)) {
    parts.emplace_back("Uses the helper installed from your Models list.");
  } else if (!blank(in->interpreter)) {
    parts.emplace_back("Uses the custom program location you chose.");
  }
  append_cwd_markdown(parts, in->cwd);
  parts.emplace_back("Runs on your computer only. Nothing will be installed.");
  return text::join(parts, " ");
}

}  // namespace

// Reads the input as each tool's input and answers nothing when that fails, which callers can tell
// from a line that is merely short. format_tool_command_display turns that same nothing into the
// bare tool name.
std::optional<std::string> shown_command_line(const std::string& name, const json::Value& input) {
  if (name == "cli_exec") {
    auto in = cli::CliInput::read(input);
    if (!in || text::trim(in->command).empty()) return std::nullopt;
    // The line as the runner builds it from the same input.
    const std::string_view command = text::trim(in->command);
    // The command is trimmed first so that its first word starts at offset 0; cutting off
    // `word.size()` characters then leaves the rest. `demo -v x` splits into `demo` and `-v x`,
    // and `args` is handed over separately.
    const std::string_view word = text::first_word(command);
    return cli::command_line(word, text::trim_start(command.substr(word.size())), in->args);
  }
  if (name == "skill_read") {
    if (auto path = skill_path(input)) return fmt::format("skill_read {}", *path);
    return std::nullopt;
  }
  if (name == "python_exec") {
    auto in = python_exec::PythonExecInput::read(input);
    // Code of blanks only has nothing to show for approval, so it gives no line, just like input
    // that does not read.
    if (!in || text::trim(in->code).empty()) return std::nullopt;
    return python_line(*in);
  }
  if (name == "fix_workflow") {
    auto in = read_fix(input);
    if (!in) return std::nullopt;
    return fmt::format("fix_workflow [{}] ({} steps)", text::trim(in->workflow_id),
                       in->steps.size());
  }
  if (name == "build_workflows") {
    auto counts = read_build(input);
    if (!counts) return std::nullopt;
    // Two plans with seven steps between them read `build_workflows (2 workflows, 7 steps)`.
    return fmt::format("build_workflows ({} workflows, {} steps)", counts->first, counts->second);
  }
  if (name == "workflow_execution") {
    auto id = read_workflow_id(input);
    if (!id) return std::nullopt;
    return fmt::format("workflow_execution [{}] full run", *id);
  }
  // models_checker and names no tool has take no input worth a line.
  return name;
}

std::string format_tool_command_display(const std::string& name, const json::Value& input) {
  return shown_command_line(name, input).value_or(name);
}

// Every branch ends in a text: where the input does not read, a fixed sentence for that tool is
// returned, without the details.
std::string format_tool_explanation(const std::string& name, const json::Value& input) {
  if (name == "cli_exec") return shell_explanation(input);
  if (name == "skill_read") {
    if (auto path = skill_path(input)) {
      return fmt::format(
          "Load written guidance for `{}` from the chat server (read-only, no commands run).",
          *path);
    }
    return "Load extra guidance for this task from the chat server (read-only).";
  }
  if (name == "python_exec") return python_explanation(input);
  if (name == "fix_workflow") {
    auto in = read_fix(input);
    if (!in) return "Update a saved workflow.";
    return fmt::format("Replace **workflow `{}`** with a **revised** plan (**{}** steps).",
                       text::trim(in->workflow_id), in->steps.size());
  }
  if (name == "models_checker") {
    auto in = models_checker::ModelsCheckerInput::read(input);
    // An empty list has nothing to name and takes the general sentence below, as unreadable input
    // does. The ids `a` and `b` are shown as `a, b`.
    if (in && !in->model_ids.empty()) {
      return fmt::format(
          "Check whether these catalog tools are still missing on your machine: {}. This does "
          "not install or modify anything.",
          fmt::join(in->model_ids, ", "));
    }
    return "Check whether required tools are installed on your machine (this does not change "
           "anything).";
  }
  if (name == "build_workflows") {
    auto counts = read_build(input);
    if (!counts)
      return "Save a step-by-step plan for your task so you can run each part with approval.";
    return fmt::format(
        "Save **{}** workflow(s) with **{}** total step(s) as workflow.yaml under this chat "
        "session. Run them from the app workflow panel.",
        counts->first, counts->second);
  }
  if (name == "workflow_execution") {
    auto id = read_workflow_id(input);
    if (!id) return "Run the whole workflow at once.";
    return fmt::format(
        "Run **workflow `{}`** — **all steps** in one run. On failure, partial filesystem changes "
        "under the output folder are rolled back.",
        *id);
  }
  // Reached for a name that none of the branches above handles.
  return "Run an internal tool action.";
}

}  // namespace corvane::tools
