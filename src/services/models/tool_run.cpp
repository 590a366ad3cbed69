// Running an installed catalog tool with the caller's arguments.
#include "services/models/tool_run.hpp"

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/models/run_paths.hpp"
#include "services/models/run_progress.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace corvane::models {
namespace {

// The element after the first occurrence of `flag`, when there is one.
std::optional<std::string> value_after(const std::vector<std::string>& args,
                                       std::string_view flag) {
  // Only whole elements match, so "--output_dir=/x" is not seen as "--output_dir". A flag in last
  // place has no value.
  auto it = std::ranges::find(args, flag);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

// The user's arguments for a tool whose model folder holds `config.json`:
// "--model_name <name>" becomes the model folder and config file arguments.
void append_model_args(std::vector<std::string>& out, const std::vector<std::string>& user_args,
                       const std::string& model_dir, const std::string& config_path) {
  for (size_t i = 0; i < user_args.size(); ++i) {
    // The given name is dropped in favour of the folder: "--model_name x --text hi" becomes
    // "--model_path <dir> --config_path <dir>/config.json --text hi". A trailing "--model_name"
    // without a value is passed on unchanged.
    if (user_args[i] == "--model_name" && i + 1 < user_args.size()) {
      out.insert(out.end(), {"--model_path", model_dir, "--config_path", config_path});
      ++i;
    } else {
      out.push_back(user_args[i]);
    }
  }
}

json::Value success_object(std::string output_path) {
  return {{"error", nullptr},
          {"output_path", std::move(output_path)},
          {"script", ""},
          {"status", "success"}};
}

}  // namespace

// Only the first file is used. Problems before or while starting the tool come back as an error; a
// tool that ran and exited non-zero comes back as a result with status "failed", except for a
// missing Python module, which is an error again.
std::expected<ModelRunResult, std::string> run_tool_with_args(
    AppHandle& app, std::string_view model_id, const std::vector<std::string>& file_paths,
    const std::vector<std::string>& args, std::string_view run_id) {
  const std::string input = file_paths.empty() ? std::string() : file_paths.front();
  if (input.empty()) return std::unexpected(std::string("At least one file path required"));

  // The tool is resolved before the input is prepared, so one that is not installed fails without
  // a conversion.
  auto command = resolve_tool_command(model_id);
  if (!command) return std::unexpected(command.error());
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  const ModelEntry* entry = find_catalog_entry(*catalog, model_id);
  if (!entry) {
    return std::unexpected(fmt::format("Tool '{}' not found in catalog", model_id));
  }
  if (!entry->executor) {
    return std::unexpected(fmt::format("Tool '{}' has no executor config", model_id));
  }
  const Executor& executor = *entry->executor;
  emit_progress(
      app, run_id, "step",
      fmt::format("Running {}\u2026", executor.binary_name.value_or(std::string(model_id))));

  // The prefix has to stay in front: Python hands everything after "-m <module>" to the module.
  // Companion arguments follow, then the user's own.
  std::vector<std::string> argv = command->prefix_args;
  auto prepared = preprocess_args(input, args, run_id, app, executor);
  if (!prepared) return std::unexpected(prepared.error());
  argv.insert(argv.end(), prepared->companion_args.begin(), prepared->companion_args.end());
  const std::string config_path =
      command->model_dir ? run_paths::join(*command->model_dir, "config.json") : std::string();
  // `model_dir` is set only for Python module tools, so other tools get the user's arguments
  // without the "--model_name" rewrite.
  if (command->model_dir && files::exists_followed(config_path)) {
    append_model_args(argv, prepared->user_args, *command->model_dir, config_path);
  } else {
    argv.insert(argv.end(), prepared->user_args.begin(), prepared->user_args.end());
  }

  // A bare file name may have no parent or an empty one; the tool then runs in the current folder.
  std::string cwd = run_paths::parent(input).value_or("");
  if (cwd.empty()) cwd = ".";

  // The folder is created before the run because a tool may not do so itself. A relative output is
  // taken from `cwd`, as the tool will see it: "out/t.json" with cwd "/a" creates "/a/out". A
  // failure here is only a warning, and the tool still runs.
  if (const std::string output = detect_output_path(argv, input); !output.empty()) {
    const std::string file = output.starts_with('/') ? output : run_paths::join(cwd, output);
    if (auto folder = run_paths::parent(file); folder && !folder->empty()) {
      if (auto made = files::create_dirs(*folder); !made) {
        emit_progress(app, run_id, "warning",
                      fmt::format("Could not create output dir {}: {}", text::lossy_utf8(*folder),
                                  made.error()));
      }
    }
  }

  emit_progress(app, run_id, "step",
                fmt::format("CLI: {} {}", command->program, fmt::join(argv, " ")));
  auto result = process::run({.program = command->program, .args = argv, .cwd = cwd});
  // The converted file is removed before the result is examined, so each of the returns below
  // leaves none behind.
  if (prepared->converted_wav) ::unlink(prepared->converted_wav->c_str());
  if (!result) return std::unexpected(fmt::format("{} failed: {}", model_id, result.error()));

  if (result->exit_code == 0) {
    // The reported path is worked out from the arguments alone; the file is not looked for.
    json::Value object = success_object(detect_output_path(argv, input));
    emit_done(app, run_id, object);
    return ModelRunResult{.status = "success",
                          .output = std::move(object),
                          .model_used = std::string(model_id),
                          .error = std::nullopt};
  }

  const std::string err = text::lossy_utf8(result->stderr_bytes);
  const std::string out = text::lossy_utf8(result->stdout_bytes);
  const std::string_view err_trimmed = text::trim(err);
  const std::string_view out_trimmed = text::trim(out);
  emit_progress(app, run_id, "step", fmt::format("stderr: {}", err_trimmed));
  if (!out_trimmed.empty())
    emit_progress(app, run_id, "step", fmt::format("stdout: {}", out_trimmed));

  // The marker carries the model id, for example "RUNTIME_DEP_REQUIRED:kokoro-82m", so a caller
  // can tell a missing package from an ordinary failure. It applies only to executors with
  // `validate_import`; others fall through to the hints.
  if (executor.validate_import && err.find("No module named") != std::string::npos) {
    std::string message = fmt::format("RUNTIME_DEP_REQUIRED:{}", model_id);
    emit_error(app, run_id, message);
    return std::unexpected(std::move(message));
  }
  std::string hint;
  // Only the first matching hint is used, and the space before it is added here.
  for (const auto& [key, value] : executor.error_hints) {
    if (err.find(key) != std::string::npos) {
      hint = " " + value;
      break;
    }
  }
  std::string message = fmt::format("{} failed: {}{}", model_id, err_trimmed, hint);
  emit_error(app, run_id, message);
  return ModelRunResult{.status = "failed",
                        .output = {{"error", message}, {"status", "failed"}},
                        .model_used = std::string(model_id),
                        .error = message};
}

std::expected<PreparedArgs, std::string> preprocess_args(std::string_view input_path,
                                                         const std::vector<std::string>& user_args,
                                                         std::string_view run_id, AppHandle& app,
                                                         const Executor& executor) {
  PreparedArgs prepared{.user_args = user_args};
  auto input = resolve_wav_input_path(app, executor, input_path, run_id);
  if (!input) return std::unexpected(input.error());
  if (input->converted) {
    // Only elements equal to the whole input path are exchanged; a path inside a longer argument
    // stays as written.
    std::ranges::replace(prepared.user_args, std::string(input_path), input->path);
    // On success the caller takes over this file and has to delete it after the run; on the
    // failures below it is deleted here.
    prepared.converted_wav = input->path;
  }
  // Nothing runs when the companion model is missing: the converted file goes now.
  auto drop_converted = [&] {
    if (prepared.converted_wav) ::unlink(prepared.converted_wav->c_str());
  };

  if (executor.companion_model_ids.empty()) return prepared;
  auto records = list_installed();
  if (!records) {
    drop_converted();
    return std::unexpected(records.error());
  }
  // The executor's order is the order of preference: the first installed companion is passed as
  // "-m <path>" and the rest are ignored.
  for (const auto& id : executor.companion_model_ids) {
    auto it = std::ranges::find(*records, id, &InstalledModelMeta::model_id);
    if (it != records->end()) {
      prepared.companion_args = {"-m", it->path};
      return prepared;
    }
  }
  drop_converted();
  return std::unexpected(
      fmt::format("No companion model installed. Install {} from the Models page.",
                  fmt::join(executor.companion_model_ids, " or ")));
}

std::string detect_output_path(const std::vector<std::string>& args, std::string_view input_path) {
  if (args.empty()) return "";
  const auto dir = value_after(args, "--output_dir");
  // Both flags with non-empty values are needed here. A folder alone is handled further down,
  // after the single-path flags.
  if (const auto file = value_after(args, "--output_file");
      dir && file && !dir->empty() && !file->empty()) {
    return text::lossy_utf8(run_paths::join(*dir, *file));
  }
  constexpr std::array<std::string_view, 5> kOutputFlags = {"-o", "-of", "--output", "--out_path",
                                                            "--output-file"};
  // The earliest flag in the arguments decides, not the order of the list above: "--output a -o b"
  // gives "a". If that flag is the last element, the search goes on below.
  auto flag = std::ranges::find_if(args, [&](const std::string& a) {
    return std::ranges::find(kOutputFlags, a) != kOutputFlags.end();
  });
  if (flag != args.end() && std::next(flag) != args.end())
    return text::lossy_utf8(*std::next(flag));
  // With only a folder, the name is built from the input's stem and the format: "/a/talk.mp3" with
  // "--output_dir /out" gives "/out/talk.json", and adding "--output_format srt" gives
  // "/out/talk.srt".
  if (dir) {
    std::string stem = run_paths::file_stem(input_path).value_or("output");
    if (!text::is_valid_utf8(stem)) stem = "output";
    const std::string ext = value_after(args, "--output_format").value_or("json");
    return text::lossy_utf8(run_paths::join(*dir, fmt::format("{}.{}", stem, ext)));
  }
  // Without any known flag, the last argument is taken as the output path, whatever it holds.
  return text::lossy_utf8(args.back());
}

}  // namespace corvane::models
