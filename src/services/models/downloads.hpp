// Installing one variant of a catalog entry.
#pragma once

#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "services/models/catalog_records.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::models {

// Installing one variant of a catalog entry. `download_model` picks an install
// route from the variant's download address: Homebrew casks and formulas,
// pip packages, or a plain HTTP download (with resume, progress events and
// cancellation) whose zip archives and disk images are unpacked. Every route
// shares the cancelled set and the two install events.

// The argument of `models_download`: an object with these camelCase keys, or
// an array of the five values in this order.
struct DownloadModelInput {
  std::string model_id;
  std::string download_url;
  std::string file_name;
  std::string category;
  std::optional<std::string> quant_id;

  static std::expected<DownloadModelInput, std::string> read_json(const json::Ordered& j);
};

inline constexpr std::string_view kDownloadProgressEvent = "model:download-progress";
inline constexpr std::string_view kDownloadLogEvent = "model:download-log";
// The error of an install that was cancelled; the interface reads it.
inline constexpr std::string_view kCancelledText = "cancelled";

// The process-wide set of model ids whose install is to stop. An id stays in
// it until the next install of that model starts.
void cancel_download(std::string_view model_id);
void clear_cancel(std::string_view model_id);
bool is_cancelled(std::string_view model_id);

// Sends one "model:download-progress" event: `modelId`, `downloadedBytes`,
// `totalBytes` and `percent`, plus `status` when given (the start events of
// the Homebrew and pip routes, which pass 0 for the numbers).
void emit_download_progress(AppHandle& app, std::string_view model_id, uint64_t downloaded,
                            uint64_t total, std::optional<std::string_view> status = {});
// Sends one "model:download-log" event with `modelId` and `line`.
void emit_model_log(AppHandle& app, std::string_view model_id, std::string_view line);

// Forwards the output of an install child to the interface, one
// "model:download-log" event per non-blank line (trailing white space
// stripped, standard error lines prefixed with "[stderr] "), and kills the
// child when the install is cancelled. Answers the exit code (-1 when a
// signal ended the child), "cancelled", or "Wait failed: " and the reason.
std::expected<int, std::string> stream_child_output_to_window(process::Child& child, AppHandle& app,
                                                              std::string_view model_id);

// What an install route is given.
struct InstallRequest {
  const DownloadModelInput& input;
  // The first catalog entry with the input's model id, when the catalog
  // could be fetched and has one.
  std::optional<ModelEntry> entry;
  // Where the install goes: the entry's kind and category, else the
  // fallback chosen from the input's category.
  std::string kind;
  std::string category;
  // For the Homebrew routes: the cask or formula name (trimmed, not empty).
  std::string name;
};

// Performs one install and answers its result text (the HTTP route answers
// the installed file's path).
using InstallRoute =
    std::function<std::expected<std::string, std::string>(AppHandle&, const InstallRequest&)>;

// Replaces the handler of the route whose addresses begin with `prefix`:
// "brewcask://", "brew://" or "pip://". Until replaced, these routes answer
// that their kind of install is not available yet. Other prefixes are
// ignored.
void set_install_route(std::string_view prefix, InstallRoute route);

// The whole install of one variant; answers the route's text.
std::expected<std::string, std::string> download_model(AppHandle& app,
                                                       const DownloadModelInput& input);

// Where the install record of an installed file goes: its path with the
// extension replaced by "json", or ".json" added when it has none.
std::filesystem::path install_record_path(const std::filesystem::path& installed);

}  // namespace corvane::models
