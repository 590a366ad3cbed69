// Progress events of runs and WAV conversion of their inputs.
#include "services/models/run_progress.hpp"

#include "common/env.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "services/models/run_paths.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>

namespace corvane::models {
namespace {

void send(AppHandle& app, json::Value payload) {
  // A window that cannot be reached must not end the run.
  try {
    app.emit(kRunProgressEvent, std::move(payload));
  } catch (...) {
  }
}

// The extension is compared byte by byte with only A to Z folded, so the locale plays no part:
// "a.WAV" passes, "a.wave" fails on its length, and ".wav" fails because a name that starts with
// its only dot has no extension.
bool is_wav_name(std::string_view path) {
  auto ext = run_paths::extension(path);
  if (!ext || ext->size() != 3) return false;
  constexpr std::string_view kWav = "wav";
  for (size_t i = 0; i < 3; ++i) {
    char c = (*ext)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWav[i]) return false;
  }
  return true;
}

}  // namespace

void emit_progress(AppHandle& app, std::string_view run_id, std::string_view type,
                   std::string_view message) {
  send(app, {{"runId", run_id}, {"type", type}, {"message", message}});
}

void emit_error(AppHandle& app, std::string_view run_id, std::string_view message) {
  emit_progress(app, run_id, "error", message);
}

void emit_done(AppHandle& app, std::string_view run_id, const json::Value& result) {
  // Built here and not through `emit_progress`, whose payload has no place for `result`.
  send(app, {{"runId", run_id}, {"type", "done"}, {"message", "Completed"}, {"result", result}});
}

std::string utf8_or_empty(std::string_view path) {
  return text::is_valid_utf8(path) ? std::string(path) : std::string();
}

std::expected<WavInput, std::string> resolve_wav_input_path(AppHandle& app,
                                                            const Executor& executor,
                                                            std::string_view input_path,
                                                            std::string_view run_id) {
  // The name alone decides: a WAV file called "take.audio" is converted, while other data called
  // "take.wav" is passed on as it is. `converted` stays false here so that the caller does not
  // delete the user's own file.
  if (!executor.requires_wav_input || is_wav_name(input_path)) {
    return WavInput{std::string(input_path), false};
  }
  if (!executor.conversion_tool_id) {
    return std::unexpected(std::string(
        "Input is not WAV and this executor has requires_wav_input but no conversion_tool_id "
        "in the catalog."));
  }
  // Sent before the tool is looked up, so this step is reported even when no tool is found.
  // Failures are only returned from here on; no "error" event is sent for them.
  emit_progress(app, run_id, "step", "Converting input\u2026");
  auto program = resolve_tool_binary(*executor.conversion_tool_id);
  if (!program) return std::unexpected(program.error());
  auto converted = ensure_wav(*program, input_path);
  if (!converted) return std::unexpected(converted.error());
  return WavInput{std::move(*converted), true};
}

std::expected<std::string, std::string> ensure_wav(const std::string& program,
                                                   std::string_view input_path) {
  // The UUID gives each conversion a file of its own, so runs going on at the same time do not
  // overwrite each other's input.
  const std::string output =
      run_paths::join(run_paths::system_temp_dir(), fmt::format("corvane_conv_{}.wav", uuid_v4()));
  auto environment = env::snapshot();
  environment["PATH"] = path_with_corvane_bin_prepended();
  // A path that is not UTF-8 becomes an empty argument instead of being left out; otherwise "-i"
  // would take "-vn" as its value.
  process::Options options{
      .program = program,
      .args = {"-y", "-i", utf8_or_empty(input_path), "-vn", "-ar", "16000", "-ac", "1", "-f",
               "wav", utf8_or_empty(output)},
      .env = std::move(environment),
  };
  auto result = process::run(options);
  if (!result)
    return std::unexpected(fmt::format("Failed to run conversion tool: {}", result.error()));
  // A tool that started and then failed shows it only here, by its exit code. Its standard error
  // may hold any bytes, hence the lossy decoding before it goes into the message.
  if (result->exit_code != 0) {
    const std::string err = text::lossy_utf8(result->stderr_bytes);
    return std::unexpected(fmt::format("Format conversion failed: {}", text::trim(err)));
  }
  return output;
}

}  // namespace corvane::models
