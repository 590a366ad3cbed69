// Running one workflow step through the shell or Python runner.
#include "services/workflows/step_runner.hpp"

#include "common/files.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/python_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvane::workflows {

namespace fs = std::filesystem;

namespace {

// Runs one workflow step: its placeholders are filled from the inputs, the result goes to the
// shell or Python runner, and the answer is packed together with a log and the step's outputs. The
// public entry checks the index and builds the substitution context, and the inner function
// resolves, runs and judges the exit code. Planning takes the same resolving and output code
// without running anything, so planned and actual outputs are derived alike. No state is kept
// between steps, so what an earlier step produced has to arrive in the inputs.
constexpr std::string_view kCliCwdEmpty =
    "Resolved working directory is empty (${inputDir} was not set). Pass \"inputs\": { "
    "\"fileNames\": [\"/absolute/path/to/input\"], \"outputDir\": \"optional/override\" } so "
    "placeholders like ${inputDir}, ${outputDir}, ${fileNames[0]} resolve.";
constexpr std::string_view kPythonCwdEmpty =
    "Resolved working directory is empty (${inputDir} was not set). Pass \"inputs\": { "
    "\"fileNames\": [\"/absolute/path/to/input\"] } so placeholders resolve.";

// Records what the placeholders were filled from, for the execution log. Unset values appear as
// null instead of being left out.
json::Value substitution_echo(const SubstitutionContext& ctx) {
  json::Value params = json::Value::object();
  for (const auto& [k, v] : ctx.extra_params) params[k] = v;
  return {
      {"fileNames", ctx.file_names},
      {"inputDir", ctx.input_dir ? json::Value(*ctx.input_dir) : json::Value()},
      {"outputDir", ctx.output_dir ? json::Value(*ctx.output_dir) : json::Value()},
      {"params", std::move(params)},
      {"previous_outputs", ctx.previous_outputs.value_or(json::Value())},
  };
}

// A step with its placeholders filled: the runner input and the arguments
// its outputs are derived from.
struct ResolvedStep {
  // Selects the runner and the matching formatter for error messages; false means a command line
  // step.
  bool python = false;
  // Holds args, command and cwd for a command line, or code, cwd and, when one was found,
  // pip_model_id for Python. A null cwd means that the step names none.
  json::Value runner_input;
  // Values without any quoting: one entry per command line argument, or the whole filled code as a
  // single entry.
  std::vector<std::string> output_args;
};

// Finds the pip environment for the step's tool. A catalog entry that runs as python_module or
// venv_script gives its env_name, or its model_id when that name is missing or blank. In the other
// cases, including a catalog that cannot be fetched, the tool name is returned if a pip
// environment exists for it.
std::optional<std::string> pip_model_id_for(const WorkflowStep& step) {
  const std::string tool(text::trim(step.tool));
  if (tool.empty()) return std::nullopt;
  if (auto catalog = models::fetch_catalog()) {
    for (const auto& entry : *catalog) {
      if (entry.model_id != tool) continue;
      if (entry.executor) {
        // An entry that does not say how it runs counts as "cli", so it falls through to the
        // environment lookup below.
        const std::string via = entry.executor->run_via.value_or("cli");
        if (via == "python_module" || via == "venv_script") {
          if (entry.executor->env_name) {
            const std::string env(text::trim(*entry.executor->env_name));
            if (!env.empty()) return env;
          }
          return entry.model_id;
        }
      }
      break;
    }
  }
  if (models::pip_venv_python_for_model(tool)) return tool;
  return std::nullopt;
}

// Fills the step's placeholders. With `find_pip_model` unset the catalog is
// not consulted (the outputs do not depend on it).
std::expected<ResolvedStep, std::string> resolve_step(const WorkflowStep& step,
                                                      const SubstitutionContext& ctx,
                                                      bool find_pip_model) {
  ResolvedStep out;
  if (const auto* cli = step.run.cli()) {
    // The command is trimmed but, unlike the arguments, not substituted, so a placeholder in it
    // would reach the runner as written.
    const std::string command(text::trim(cli->command));
    if (command.empty()) return std::unexpected("cli step requires command");
    // The line gets each value as one quoted word; the outputs are derived
    // from the values as they are.
    std::vector<std::string> args;
    std::vector<std::string> words;
    // With /in/my file.png as the first file, args gets the bare path and words gets it as one
    // quoted word. Mixing them up would put quotes into output paths or split the path on the
    // command line.
    for (const auto& a : cli->args) {
      args.push_back(substitute_string(a, ctx));
      words.push_back(substitute_string(a, ctx, ValueForm::kShellWord));
    }
    json::Value cwd;
    // A cwd that was given but comes out blank, such as "${inputDir}" without an input folder, is
    // an error. Passing it on would hide that the inputs were missing.
    if (cli->cwd) {
      std::string resolved = substitute_string(*cli->cwd, ctx);
      if (text::trim(resolved).empty()) return std::unexpected(std::string(kCliCwdEmpty));
      cwd = std::move(resolved);
    }
    out.runner_input = {{"args", std::move(words)}, {"command", command}, {"cwd", std::move(cwd)}};
    out.output_args = std::move(args);
    return out;
  }
  // Dereferenced without a test, so a step that is not a command line must be a Python one.
  const auto* py = step.run.python();
  out.python = true;
  if (text::trim(py->code).empty()) return std::unexpected("python step requires code");
  // The plain form decides whether the code is blank and later serves the outputs. The form for
  // the runner is filled from the stored code again, since its values have to be written as Python
  // literals.
  std::string code = substitute_string(py->code, ctx);
  // Code that comes out empty stays empty, to be refused as such.
  std::string literal_code =
      text::trim(code).empty() ? code : substitute_string(py->code, ctx, ValueForm::kPythonLiteral);
  json::Value cwd;
  if (py->cwd) {
    std::string resolved = substitute_string(*py->cwd, ctx);
    if (text::trim(resolved).empty()) return std::unexpected(std::string(kPythonCwdEmpty));
    cwd = std::move(resolved);
  }
  out.runner_input = {{"code", std::move(literal_code)}, {"cwd", std::move(cwd)}};
  if (find_pip_model) {
    if (auto id = pip_model_id_for(step)) out.runner_input["pip_model_id"] = *id;
  }
  out.output_args = {std::move(code)};
  return out;
}

// The order matters: resolving comes first so that a bad step has no side effects, then the output
// folder, the run, the exit check, and last the outputs. Errors from the run on carry the resolved
// command or code, so the user sees the real values instead of placeholders.
std::expected<json::Value, std::string> run_single_step_inner(
    const std::optional<tools::LiveOutput>& live, json::Value log, const WorkflowStep& step,
    const SubstitutionContext& ctx, const std::string& storage_root, size_t step_index,
    bool approved) {
  auto resolved = resolve_step(step, ctx, true);
  if (!resolved) return std::unexpected(resolved.error());
  tools::RunApproval approval{.approved = approved, .confined = true};
  // The folder is created for approved runs alone, so an unapproved call leaves nothing on disk.
  // An unset result means that there is no extra folder to add, while an error stops the step
  // before it runs.
  if (approved) {
    auto folder = output_folder_beside_project(ctx, storage_root);
    if (!folder) return std::unexpected(folder.error());
    if (*folder) approval.also_writable.push_back(std::move(**folder));
  }
  const json::Value& input = resolved->runner_input;
  auto result = resolved->python ? tools::python_exec::run(input, live, approval, storage_root)
                                 : tools::cli::run(input, approval, storage_root, live);
  auto attempted = [&] {
    return resolved->python ? format_resolved_python_inner(input)
                            : format_resolved_cli_inner(input);
  };
  if (!result)
    return std::unexpected(fmt::format("{}\n\nAttempted:\n{}", result.error(), attempted()));
  // A runner can answer normally and still report a nonzero exit_code. Turning that into an error
  // here keeps a failed step from announcing outputs.
  if (auto failed = step_exit_to_err(step_index, *result)) {
    return std::unexpected(fmt::format("{}\n\nAttempted:\n{}", *failed, attempted()));
  }

  if (resolved->python) {
    // The three keys are written for every Python step, with pip_model_id as null when none was
    // found.
    log["resolved"] = {{"code", input.at("code")},
                       {"cwd", input.at("cwd")},
                       {"pip_model_id", input.value("pip_model_id", json::Value())}};
  } else {
    log["resolved"] = input;
  }
  // Output that is not JSON is kept under "raw", as the step has already run and its result should
  // not be lost.
  auto read = json::parse_value(*result);
  json::Value parsed = read ? std::move(*read) : json::Value{{"raw", *result}};
  // Derived from the schema, the context and the plain arguments, not from what the runner
  // returned. The outputs of index 0 are filed under "step0".
  json::Value outputs = compute_step_outputs(step.output_schema, ctx, resolved->output_args);
  return json::Value{
      {"execution_log", std::move(log)},
      {"result", std::move(parsed)},
      {"step_outputs", {{fmt::format("step{}", step_index), std::move(outputs)}}},
  };
}

}  // namespace

std::expected<json::Value, std::string> run_single_step(
    const std::optional<tools::LiveOutput>& live, const WorkflowDocument& doc,
    const std::string& storage_root, size_t step_index, const std::optional<json::Value>& inputs,
    bool approved) {
  // Has to precede the indexing below. With three steps, 0 to 2 are accepted and 3 is refused.
  if (step_index >= doc.steps.size()) {
    return std::unexpected(fmt::format("step_index {} out of range (workflow has {} steps)",
                                       step_index, doc.steps.size()));
  }
  const SubstitutionContext ctx = build_substitution_context(step_index, inputs);
  json::Value log = {{"inputs", inputs.value_or(json::Value())},
                     {"substitution", substitution_echo(ctx)}};
  return run_single_step_inner(live, std::move(log), doc.steps[step_index], ctx, storage_root,
                               step_index, approved);
}

// Has three results: a resolved path to add to the writable folders, no value when there is
// nothing to add, and an error when the folder cannot be made. No value covers an output folder
// that is unset or blank, cannot be resolved, or touches the project.
std::expected<std::optional<std::string>, std::string> output_folder_beside_project(
    const SubstitutionContext& ctx, const std::string& storage_root) {
  if (!ctx.output_dir || text::trim(*ctx.output_dir).empty()) return std::nullopt;
  std::error_code ec;
  // As the steps' lines name it: a ".." after a link leads from the link's
  // target.
  const fs::path folder = fs::absolute(*ctx.output_dir, ec);
  if (ec) return std::nullopt;
  if (const auto project = paths::project_of(storage_root)) {
    const fs::path root = fs::weakly_canonical(*project, ec);
    fs::path way;
    // Each leading part of the path is resolved and tested, not just the end. With the project at
    // /p/app, "/p/app/../out" ends outside but passes through the project and gives no value;
    // "/p/out" goes on to be created.
    for (const auto& part : folder) {
      way /= part;
      const fs::path at = fs::weakly_canonical(way, ec);
      if (ec || at == root || strictly_inside(at, root)) return std::nullopt;
    }
  }
  if (auto made = files::create_dirs(folder); !made) {
    return std::unexpected(
        fmt::format("Cannot make the output folder {}: {}", *ctx.output_dir, made.error()));
  }
  // Needs an existing path, so it comes after the folder is made. The caller thereby gets the
  // location with its links resolved.
  const fs::path where = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return text::lossy_utf8(where.native());
}

// Compares whole path parts instead of characters, so with root /p/app the path /p/app/x is
// inside, while /p/app2 and /p/app itself are not. Links and ".." are not resolved here, so
// callers pass paths that already are.
bool strictly_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  for (; p != path.end(); ++p) {
    // A trailing separator on the path yields an empty part, which does not count as something
    // below the root.
    if (!p->empty()) return true;
  }
  return false;
}

// Neither runs the step nor creates the output folder. A bad index and a step that cannot be
// resolved both give no value, and the reason is dropped.
std::optional<json::Value> planned_step_outputs(const WorkflowDocument& doc, size_t step_index,
                                                const std::optional<json::Value>& inputs) {
  if (step_index >= doc.steps.size()) return std::nullopt;
  const WorkflowStep& step = doc.steps[step_index];
  const SubstitutionContext ctx = build_substitution_context(step_index, inputs);
  auto resolved = resolve_step(step, ctx, false);
  if (!resolved) return std::nullopt;
  return compute_step_outputs(step.output_schema, ctx, resolved->output_args);
}

// No value means that no failure was recognised: the result is not a JSON object, has no integer
// exit_code, or the code is 0. Negative codes count as failures like positive ones.
std::optional<std::string> step_exit_to_err(size_t step_index, const std::string& result) {
  auto parsed = json::parse_value(result);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto code = parsed->find("exit_code");
  if (code == parsed->end() || !code->is_number_integer()) return std::nullopt;
  // Such a number does not fit the signed type read below and would come out as a different code,
  // so it is treated as if no exit code were given.
  if (code->is_number_unsigned() && code->get<uint64_t>() > uint64_t(INT64_MAX))
    return std::nullopt;
  const int64_t exit_code = code->get<int64_t>();
  if (exit_code == 0) return std::nullopt;
  // A stream that is missing or not a string is shown as empty, so the message keeps its shape.
  auto text_of = [&](const char* key) {
    auto it = parsed->find(key);
    return it != parsed->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return fmt::format("workflow step {} failed: exit_code {}\nstderr: {}\nstdout: {}", step_index,
                     exit_code, text_of("stderr"), text_of("stdout"));
}

// The arguments come from resolve_step already quoted, so joining them with spaces gives the line
// as it was run. Entries that are not strings are skipped.
std::string format_resolved_cli_inner(const json::Value& resolved) {
  std::vector<std::string> pieces;
  if (auto c = resolved.find("command");
      c != resolved.end() && c->is_string() && !c->get_ref<const std::string&>().empty()) {
    pieces.push_back(c->get<std::string>());
  }
  if (auto args = resolved.find("args"); args != resolved.end() && args->is_array()) {
    for (const auto& a : *args) {
      if (a.is_string()) pieces.push_back(a.get<std::string>());
    }
  }
  const std::string line = text::join(pieces, " ");
  auto cwd = resolved.find("cwd");
  if (cwd != resolved.end() && cwd->is_string() &&
      !text::trim(cwd->get_ref<const std::string&>()).empty()) {
    const std::string& dir = cwd->get_ref<const std::string&>();
    // Without a command or arguments the folder stands alone, with no empty line before it.
    // Otherwise "cp a b" is followed by a line "cwd: /in".
    return line.empty() ? fmt::format("cwd: {}", dir) : fmt::format("{}\ncwd: {}", line, dir);
  }
  return line;
}

// The folder and the model id are added as Python comments, so the text still reads as code. A
// null or empty cwd adds no line, and neither does a blank id.
std::string format_resolved_python_inner(const json::Value& resolved) {
  std::string out;
  if (auto code = resolved.find("code"); code != resolved.end() && code->is_string()) {
    out = code->get<std::string>();
  }
  if (auto cwd = resolved.find("cwd");
      cwd != resolved.end() && cwd->is_string() && !cwd->get_ref<const std::string&>().empty()) {
    out += fmt::format("\n# working directory: {}", cwd->get_ref<const std::string&>());
  }
  if (auto id = resolved.find("pip_model_id");
      id != resolved.end() && id->is_string() &&
      !text::trim(id->get_ref<const std::string&>()).empty()) {
    out += fmt::format("\n# pip_model_id: {}", text::trim(id->get_ref<const std::string&>()));
  }
  return out;
}

}  // namespace corvane::workflows
