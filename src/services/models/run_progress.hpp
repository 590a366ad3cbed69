// What every model and tool run shares: progress events and WAV inputs.
#pragma once

// What every model and tool run shares: its progress events and the WAV
// conversion of inputs for tools that read nothing else.

#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "services/models/catalog_records.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace corvane::models {

// The event every run reports through, to every window.
inline constexpr std::string_view kRunProgressEvent = "model:run-progress";

// Sends `runId`, `type` and `message`. `type` is "start", "step", "warning",
// "error" or "done".
void emit_progress(AppHandle& app, std::string_view run_id, std::string_view type,
                   std::string_view message);
// The end of a failed run: type "error" with the failure message.
void emit_error(AppHandle& app, std::string_view run_id, std::string_view message);
// The end of a successful run: type "done", message "Completed", and the
// run's result object as `result`.
void emit_done(AppHandle& app, std::string_view run_id, const json::Value& result);

// The input a tool runs on.
struct WavInput {
  std::string path;
  // `path` is a temporary WAV file the caller deletes once its tool has ended.
  bool converted = false;
};

// The input unchanged unless the executor requires WAV input and the input's
// extension is not "wav" (ASCII case ignored); then the input converted by the
// executor's conversion tool.
std::expected<WavInput, std::string> resolve_wav_input_path(AppHandle& app,
                                                            const Executor& executor,
                                                            std::string_view input_path,
                                                            std::string_view run_id);

// Converts the input to a 16 kHz mono WAV file in the temporary folder with
// `program` and answers the new file's path.
std::expected<std::string, std::string> ensure_wav(const std::string& program,
                                                   std::string_view input_path);

// A path as one argument of a child: the empty text when it is not UTF-8.
std::string utf8_or_empty(std::string_view path);

}  // namespace corvane::models
