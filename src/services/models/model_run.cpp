// Running a catalog entry's default use case on one file.
#include "services/models/model_run.hpp"

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "services/logs/logs_storage.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/models/run_paths.hpp"
#include "services/models/run_progress.hpp"
#include "services/models/runtime_tool_run.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <algorithm>
#include <variant>

namespace corvane::models {
namespace {

// What a route gives: an error before anything ran, or else an outcome — a
// result object or a failure message.
struct Failure {
  // The text ends up in the usage record, the error event and the returned result, so `run` copies
  // it several times before it is dropped.
  std::string message;
};
using Outcome = std::variant<json::Value, Failure>;
using RouteResult = std::expected<Outcome, std::string>;

// Shorthand for the error side of `RouteResult` and of `run` itself. A text returned through it
// means the run ended before an outcome, so no usage record is written for it.
std::unexpected<std::string> stop(std::string text) {
  return std::unexpected(std::move(text));
}

// Turns a tool's error into a `Failure` value instead of a `RouteResult` error. That difference
// decides what `run` does next: a `Failure` is logged and answered as a result with status
// "failed", while a route error goes back to the caller as plain text.
Outcome outcome_of(std::expected<json::Value, std::string> r) {
  if (r) return std::move(*r);
  return Failure{std::move(r.error())};
}

// Gives the first match in list order, or null when there is none. `list_installed` sorts by model
// id and then quant id with an absent one first, so for a model recorded without a quant and with
// "q4", the record without a quant is taken. The pointer refers into `records`, which must outlive
// it.
const InstalledModelMeta* first_record(const std::vector<InstalledModelMeta>& records,
                                       std::string_view model_id) {
  auto it = std::ranges::find(records, model_id, &InstalledModelMeta::model_id);
  return it == records.end() ? nullptr : &*it;
}

// Route for entries of kind "model": checks that the catalog gives a runtime tool and a template,
// finds the install record, then hands the record's path to that tool. The checks of the catalog
// entry come first, so an incomplete entry is reported before the disk is scanned.
RouteResult model_route(AppHandle& app, const ModelEntry& entry, std::string_view input_path,
                        std::string_view run_id) {
  const std::string& id = entry.model_id;
  if (!entry.executor) return stop(fmt::format("Model '{}' has no executor config", id));
  const Executor& executor = *entry.executor;
  if (!executor.runtime_tool_id) {
    return stop(fmt::format("Model '{}' has no runtime_tool_id in executor", id));
  }
  if (executor.args_template.empty()) {
    return stop(fmt::format("Model '{}' has no args_template in executor", id));
  }
  // An entry that names no output format is run as "json".
  const std::string format = executor.output_format.value_or("json");
  auto records = list_installed();
  // A failed listing is handled like an empty one: both give a null record and the "not installed"
  // message. `records` stays a local until the tool call below because `record` points into it.
  const InstalledModelMeta* record = records ? first_record(*records, id) : nullptr;
  if (record == nullptr) {
    std::string message =
        fmt::format("Model '{}' is not installed. Install it from the Models page.", id);
    emit_error(app, run_id, message);
    return stop(std::move(message));
  }
  // Sent once the install record is found; the runtime tool is started only by the next statement.
  emit_progress(app, run_id, "step", fmt::format("Loaded model '{}'", id));
  return outcome_of(run_runtime_tool(*executor.runtime_tool_id, executor.args_template, format,
                                     record->path, input_path, run_id, app));
}

// Route for tools that need an installed model beside them. It dereferences `entry.executor`
// without a test, so the caller must have checked it; `run` does so when it computes `companion`.
RouteResult companion_route(AppHandle& app, const ModelEntry& entry, std::string_view input_path,
                            std::string_view run_id) {
  const Executor& executor = *entry.executor;
  auto records = list_installed();
  const InstalledModelMeta* companion = nullptr;
  if (records) {
    // The catalog's order of companion ids is the order of preference, not the order of the
    // install records. With ids "a" and "b" both installed, "a" is used; "b" is used only when "a"
    // has no record.
    for (const auto& id : executor.companion_model_ids) {
      if ((companion = first_record(*records, id)) != nullptr) break;
    }
  }
  if (companion == nullptr) {
    // Names every accepted companion in the message, for example "Install a or b from the Models
    // page."
    return stop(fmt::format("No companion model installed. Install {} from the Models page.",
                            fmt::join(executor.companion_model_ids, " or ")));
  }
  if (!executor.default_action) {
    return stop(fmt::format("Tool '{}' has no default_action or quick-run", entry.model_id));
  }
  const DefaultAction& action = *executor.default_action;
  // The entry itself is the runtime tool here, so its own id is passed with the companion's path
  // as the model path. In `model_route` it is the other way round: the entry is the model and the
  // executor names the tool.
  return outcome_of(run_runtime_tool(entry.model_id, action.args_template,
                                     action.output_format.value_or("json"), companion->path,
                                     input_path, run_id, app));
}

// Route for tools that work without a model. `run_tool` relies on both the executor and the
// default action, so each is checked here and a missing one ends the run before anything starts.
RouteResult tool_route(AppHandle& app, const ModelEntry& entry, std::string_view input_path,
                       std::string_view run_id) {
  if (!entry.executor) return stop(fmt::format("Tool '{}' has no executor config", entry.model_id));
  if (!entry.executor->default_action) {
    return stop(fmt::format("Tool '{}' has no default_action. Add default_action to catalog.json.",
                            entry.model_id));
  }
  // Whatever error `run_tool` gives, including a program that could not be resolved, becomes a
  // `Failure` and is therefore logged as a failed run.
  return outcome_of(model_run::run_tool(app, entry.model_id, input_path, *entry.executor,
                                        *entry.executor->default_action, run_id));
}

// Writes the result's transcript beside the input as "<stem>-script.txt".
void write_transcript(AppHandle& app, std::string_view run_id, std::string_view input_path,
                      const json::Value& result) {
  // A result that is not an object, has no "script", or has one that is empty or not a string
  // writes no file. The result of `run_tool` carries an empty "script", so plain tool actions
  // leave no transcript.
  const auto it = result.is_object() ? result.find("script") : result.end();
  if (it == result.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return;
  auto folder = run_paths::parent(input_path);
  auto stem = run_paths::file_stem(input_path);
  if (!folder || !stem) return;
  const std::string path = run_paths::join(*folder, *stem + "-script.txt");
  // A transcript that cannot be written is only a warning. The run has already succeeded, and its
  // result still reaches the caller with the script text in it.
  if (auto written = files::write_atomic(path, it->get_ref<const std::string&>()); !written) {
    emit_progress(app, run_id, "warning",
                  fmt::format("Could not write script file: {}", written.error()));
  } else {
    emit_progress(app, run_id, "step", fmt::format("Wrote script to {}", text::lossy_utf8(path)));
  }
}

}  // namespace

namespace model_run {

// Checks the input, finds the catalog entry, picks a route by the entry's kind, then records and
// reports the outcome. A returned value does not mean success: a tool that failed also answers a
// `ModelRunResult`, so callers must look at `status`. The error side is for runs that ended before
// an outcome.
std::expected<ModelRunResult, std::string> run(const std::filesystem::path& storage_root,
                                               std::string_view model_id,
                                               std::string_view input_path, std::string_view run_id,
                                               AppHandle& app) {
  emit_progress(app, run_id, "start",
                fmt::format("Running model '{}' (default use case)\u2026", model_id));
  struct stat st {};
  // Checked before the catalog is fetched, so a wrong path fails early. `stat` follows links and
  // needs a terminated string, hence the copy of the view. Any failure of the call gives the same
  // "not found" message.
  if (::stat(std::string(input_path).c_str(), &st) != 0) {
    return stop(fmt::format("Input file not found: {}", input_path));
  }
  // The size in bytes, kept only for the usage record.
  const std::optional<uint64_t> input_length = static_cast<uint64_t>(st.st_size);

  auto catalog = fetch_catalog();
  if (!catalog) return stop(catalog.error());
  const ModelEntry* entry = find_catalog_entry(*catalog, model_id);
  if (!entry) {
    std::string message = fmt::format("Model '{}' not found in catalog.", model_id);
    emit_error(app, run_id, message);
    return stop(std::move(message));
  }

  // The default value is a placeholder; each branch below either assigns it or returns.
  RouteResult routed;
  if (entry->kind == "model") {
    routed = model_route(app, *entry, input_path, run_id);
  } else if (entry->kind == "tool") {
    // Decides between the two tool routes: a non-empty companion list selects `companion_route`.
    // The test of `entry->executor` comes first, which also gives that route the executor it
    // dereferences. A tool without an executor goes to `tool_route`, which reports it.
    const bool companion = entry->executor && !entry->executor->companion_model_ids.empty();
    routed = companion ? companion_route(app, *entry, input_path, run_id)
                       : tool_route(app, *entry, input_path, run_id);
  } else {
    std::string message = fmt::format(
        "No default executor for catalog type '{}'. Supported: 'model', 'tool'.", entry->kind);
    emit_error(app, run_id, message);
    return stop(std::move(message));
  }
  // Past this point an outcome exists, so both paths below write one usage record. A route error
  // leaves none.
  if (!routed) return stop(std::move(routed.error()));

  // Both outcomes share this record. The failure path adds `error` and the success path adds
  // `output_length`, each before the record is moved into the log. The result of `add_log` is
  // dropped on purpose, so a log that cannot be written does not change the run's answer.
  logs::LogsStorage log_store(storage_root);
  logs::AddLogInput record{.provider = "local",
                           .model = std::string(model_id),
                           .context = logs::LogContext{.type = "model_run"},
                           .input_length = input_length};

  // The failure is answered as a value with status "failed". Its output carries the same "error",
  // "script" and "status" keys as a tool's success object, so a reader of the output finds them
  // either way.
  if (auto* failure = std::get_if<Failure>(&*routed)) {
    record.error = failure->message;
    (void)log_store.add_log(std::move(record));
    emit_error(app, run_id, failure->message);
    return ModelRunResult{
        .status = "failed",
        .output = {{"error", failure->message}, {"script", ""}, {"status", "failed"}},
        .model_used = std::string(model_id),
        .error = failure->message};
  }

  json::Value& result = std::get<json::Value>(*routed);
  // The length is the script's size in bytes, not characters: "é" in UTF-8 counts as 2. It stays
  // unset when the result has no string "script", and is 0 for an empty one.
  if (auto it = result.is_object() ? result.find("script") : result.end();
      it != result.end() && it->is_string()) {
    record.output_length = it->get_ref<const std::string&>().size();
  }
  (void)log_store.add_log(std::move(record));
  // The transcript and the done event both read `result`, so they must come before the return
  // statement moves it out. Writing first also puts the transcript's step or warning before the
  // done event.
  write_transcript(app, run_id, input_path, result);
  emit_done(app, run_id, result);
  return ModelRunResult{.status = "success",
                        .output = std::move(result),
                        .model_used = std::string(model_id),
                        .error = std::nullopt};
}

// Resolves the tool's program, works out an output path beside the input, fills the placeholders
// of the argument template, and runs the program to its end. The tool is expected to write the
// output itself; the code here only names the file.
std::expected<json::Value, std::string> run_tool(AppHandle& app, std::string_view model_id,
                                                 std::string_view input_path,
                                                 const Executor& executor,
                                                 const DefaultAction& action,
                                                 std::string_view run_id) {
  auto program = resolve_tool_binary(model_id);
  if (!program) return std::unexpected(program.error());
  emit_progress(
      app, run_id, "step",
      fmt::format("Running {}\u2026", executor.binary_name.value_or(std::string(model_id))));

  // The action's extension wins, then the input's own, then "mp4". For "clip.mov" and an action
  // without an extension, the output name is "clip-encoded.mov"; with "mp3" in the action it is
  // "clip-encoded.mp3".
  const std::string extension = action.output_extension
                                    ? *action.output_extension
                                    : run_paths::extension(input_path).value_or("mp4");
  const std::string stem = run_paths::file_stem(input_path).value_or("output");
  const std::string folder = run_paths::parent(input_path).value_or(".");
  const std::string output_name = fmt::format("{}-encoded.{}", stem, extension);
  const std::string output_path = run_paths::join(folder, output_name);

  // Arguments and the JSON answer are built from text, so bytes that are not valid UTF-8 are
  // replaced in these copies.
  const std::string input_text = text::lossy_utf8(input_path);
  const std::string output_text = text::lossy_utf8(output_path);
  const std::string folder_text = text::lossy_utf8(folder);
  const std::string name_text = text::lossy_utf8(output_name);
  std::vector<std::string> args;
  // Each template element becomes exactly one argument, and a placeholder may sit inside a longer
  // element. A path with spaces therefore stays in one piece: "{input_file}" with "/a/my clip.mov"
  // is still a single argument.
  for (const auto& element : action.args_template) {
    std::string arg = element;
    text::replace_all(arg, "{input_file}", input_text);
    text::replace_all(arg, "{output_path}", output_text);
    text::replace_all(arg, "{output_dir}", folder_text);
    text::replace_all(arg, "{output_basename}", name_text);
    args.push_back(std::move(arg));
  }
  // The joined line is for display; the process gets the list, not this text. It must be built
  // before `args` is moved into the call below.
  emit_progress(app, run_id, "step", fmt::format("CLI: {} {}", *program, fmt::join(args, " ")));

  auto result = process::run({.program = *program, .args = std::move(args)});
  if (!result)
    return std::unexpected(fmt::format("Failed to run {}: {}", model_id, result.error()));
  // A non-zero exit code counts as failure even if an output file was written, and the trimmed
  // error stream becomes the message.
  if (result->exit_code != 0) {
    const std::string err = text::lossy_utf8(result->stderr_bytes);
    return std::unexpected(fmt::format("{} failed: {}", model_id, text::trim(err)));
  }
  return json::Value{
      {"error", nullptr}, {"output_path", output_text}, {"script", ""}, {"status", "success"}};
}

}  // namespace model_run
}  // namespace corvane::models
