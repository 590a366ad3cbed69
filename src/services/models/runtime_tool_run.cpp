// Running a runtime tool with a model on one file and reading its result.
#include "services/models/runtime_tool_run.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/run_paths.hpp"
#include "services/models/run_progress.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::models {
namespace {

// A number of milliseconds as a whole number, truncated toward zero. Tools
// write whatever they like, so a value outside the range, negative or not a
// number saturates instead of overflowing.
uint64_t whole_ms(double ms) {
  // NaN gets its own test because every comparison with it is false, so it would slip past both
  // range checks. For example, -3.5 gives 0 and 1499.9 gives 1499.
  if (std::isnan(ms) || ms <= 0) return 0;
  // 2^64, the first value that does not fit.
  constexpr double kLimit = 18446744073709551616.0;
  // This has to come before the cast, since converting a double of 2^64 or more to uint64_t is
  // undefined behaviour. Positive infinity ends here too.
  if (ms >= kLimit) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ms);
}

// The pointer refers into `object` and lasts only while that document is alive and unchanged. A
// value that is not an object answers null, so lookups can be made on whatever a tool wrote
// without checking its shape first.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  // A member of the wrong type counts as missing: "1.5" written as a string gives nothing, and the
  // caller's fallback applies.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The first of two keys that holds a number.
std::optional<double> number_of(const json::Value& object, std::string_view key,
                                std::string_view fallback) {
  if (auto v = number(object, key)) return v;
  return number(object, fallback);
}

// The hint of the first `errorHints` key found in `error`, appended.
std::string with_hint(std::string error, const std::map<std::string, std::string>& hints) {
  // A std::map iterates in key order, so the first match is the smallest key, not the one that
  // appears earliest in the text. The hint is joined without a separator and has to bring its own
  // space.
  for (const auto& [key, hint] : hints) {
    if (error.find(key) != std::string::npos) return error + hint;
  }
  return error;
}

}  // namespace

// Catalog checks come before the conversion, so an unknown tool id costs no converted file. This
// function sends only "step" events; failures go back to the caller as the error text.
std::expected<json::Value, std::string> run_runtime_tool(
    std::string_view runtime_tool_id, const std::vector<std::string>& args_template,
    std::string_view output_format, std::string_view model_path, std::string_view input_path,
    std::string_view run_id, AppHandle& app) {
  emit_progress(app, run_id, "step", "Preparing input\u2026");
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  const ModelEntry* entry = find_catalog_entry(*catalog, runtime_tool_id);
  if (!entry) {
    return std::unexpected(fmt::format("Runtime tool '{}' not found in catalog", runtime_tool_id));
  }
  if (!entry->executor) {
    return std::unexpected(fmt::format("Runtime tool '{}' has no executor", runtime_tool_id));
  }
  // This reference points into `catalog`, which therefore has to stay alive until the function
  // returns.
  const Executor& executor = *entry->executor;

  auto input = resolve_wav_input_path(app, executor, input_path, run_id);
  if (!input) return std::unexpected(input.error());
  // The converted file goes once the tool is done with it, whatever happened.
  struct RemoveConverted {
    // Declared after `input`, the guard is destroyed before it, so the reference still holds when
    // the destructor runs on each return below. The `converted` test keeps the user's own file
    // from being deleted.
    const WavInput& input;
    ~RemoveConverted() {
      if (input.converted) ::unlink(input.path.c_str());
    }
  } remove_converted{*input};

  // Folder and stem come from the original input, not from the converted file, so the output is
  // named after the file the user chose: "/a/talk.mp3" leads to the base "/a/talk".
  const std::string output_dir =
      run_paths::parent(input_path).value_or(run_paths::system_temp_dir());
  const std::string stem = run_paths::file_stem(input_path).value_or("output");

  auto program = resolve_tool_binary(runtime_tool_id);
  if (!program) return std::unexpected(program.error());
  emit_progress(app, run_id, "step", "Running\u2026");
  auto base = cli_executor::run_cli_with_template(*program, args_template, model_path, input->path,
                                                  output_dir, stem);
  // Hints are added only to errors from running the tool; an unreadable or malformed output file
  // is reported as it is.
  if (!base) return std::unexpected(with_hint(std::move(base.error()), executor.error_hints));
  return cli_executor::parse_output(output_format, *base);
}

namespace cli_executor {

std::expected<std::string, std::string> run_cli_with_template(
    const std::string& program, const std::vector<std::string>& args_template,
    std::string_view model_path, std::string_view input_path, std::string_view output_dir,
    std::string_view stem) {
  const std::string base = run_paths::join(output_dir, stem);
  const std::string model_text = utf8_or_empty(model_path);
  const std::string input_text = utf8_or_empty(input_path);
  const std::string base_text = utf8_or_empty(base);
  std::vector<std::string> args;
  args.reserve(args_template.size());
  // Each template element stays exactly one argument after filling, so a path with spaces is not
  // split: "--model={model_path}" becomes a single longer element.
  for (const auto& element : args_template) {
    std::string arg = element;
    text::replace_all(arg, "{model_path}", model_text);
    text::replace_all(arg, "{input_file}", input_text);
    text::replace_all(arg, "{output_path}", base_text);
    args.push_back(std::move(arg));
  }

  // The child gets a copy of the whole environment with only PATH exchanged, so the other
  // variables reach the tool unchanged.
  auto environment = env::snapshot();
  environment["PATH"] = path_with_corvane_bin_prepended();
  process::Options options{.program = program,
                           .args = std::move(args),
                           .cwd = std::string(output_dir),
                           .env = std::move(environment)};
  auto result = process::run(options);
  if (!result) return std::unexpected(fmt::format("Failed to run CLI: {}", result.error()));
  // A tool that could not be started is reported above; here it ran and refused. Its error output
  // is passed on without a prefix, and `with_hint` searches that text.
  if (result->exit_code != 0) {
    const std::string err = text::lossy_utf8(result->stderr_bytes);
    return std::unexpected(std::string(text::trim(err)));
  }
  return base;
}

std::expected<json::Value, std::string> parse_output(std::string_view format,
                                                     std::string_view output_base) {
  const std::string file = run_paths::with_extension(output_base, "json");
  auto content = files::read(file);
  if (!content) return std::unexpected(fmt::format("Failed to read output: {}", content.error()));
  if (!text::is_valid_utf8(*content)) {
    return std::unexpected(
        std::string("Failed to read output: stream did not contain valid UTF-8"));
  }
  auto document = json::parse_value(*content);
  if (!document) return std::unexpected(fmt::format("Invalid JSON: {}", document.error()));
  // The format is looked at only after the file was read and parsed, so an unknown format combined
  // with a missing file is reported as a read error.
  if (format == "whisper_json") return parse_segmented_json(*document);
  // Entries that name no output format get "json": the tool's document is the result.
  if (format == "json") return std::move(*document);
  return std::unexpected(fmt::format("Unknown output_format: {}", format));
}

json::Value parse_segmented_json(const json::Value& document) {
  const json::Value* result = member(document, "result");
  const json::Value* list = member(document, "transcription");
  // The segment list is sought in "transcription", then "result.transcription", then
  // "result.segments". A top-level "transcription" that is not an array skips the second place and
  // goes straight to "result.segments". Without a usable list the result has no segments and an
  // empty script.
  if (list == nullptr && result != nullptr) list = member(*result, "transcription");
  if (list == nullptr || !list->is_array()) {
    const json::Value* segments = result != nullptr ? member(*result, "segments") : nullptr;
    list = segments != nullptr && segments->is_array() ? segments : nullptr;
  }

  std::string buffer;
  json::Value segments = json::Value::array();
  // In seconds, like `start` and `end` below; it stands in for the start of a segment that gives
  // none.
  double previous_end = 0;
  if (list != nullptr) {
    for (const auto& segment : *list) {
      std::string segment_text;
      if (const json::Value* t = member(segment, "text"); t != nullptr && t->is_string()) {
        segment_text = std::string(text::trim(t->get_ref<const std::string&>()));
      }
      // A missing start continues at the previous segment's end, and a missing end makes the
      // segment zero long.
      const double start = number_of(segment, "t0", "start").value_or(previous_end);
      const double end = number_of(segment, "t1", "end").value_or(start);
      double start_ms = start * 1000;
      double end_ms = end * 1000;
      // Offsets are already milliseconds and replace the converted seconds, but only as a pair, so
      // a segment never mixes both sources. A start of 1.5 becomes 1500, while a "from" of 1500 is
      // used directly.
      if (const json::Value* offsets = member(segment, "offsets")) {
        auto from = number(*offsets, "from");
        auto to = number(*offsets, "to");
        if (from && to) {
          start_ms = *from;
          end_ms = *to;
        }
      }
      // Segments without text keep their place and times in `segments` but add nothing to the
      // script, which avoids doubled spaces there.
      if (!segment_text.empty()) {
        buffer += segment_text;
        buffer += ' ';
      }
      const uint64_t whole_end = whole_ms(end_ms);
      segments.push_back(
          {{"end_ms", whole_end}, {"start_ms", whole_ms(start_ms)}, {"text", segment_text}});
      // The truncated value is carried on, so a following segment without a start begins where
      // this one was reported to end: 1.5003 s is reported as 1500 ms and carried as 1.5.
      previous_end = static_cast<double>(whole_end) / 1000;
    }
  }

  const std::string script(text::trim(buffer));
  json::Value language = nullptr;
  // A top-level "language" decides even when it is not a string: the result is then null and
  // "result.language" is not consulted.
  if (const json::Value* l = member(document, "language")) {
    if (l->is_string()) language = *l;
  } else if (const json::Value* r = result != nullptr ? member(*result, "language") : nullptr;
             r != nullptr && r->is_string()) {
    language = *r;
  }

  json::Value duration = nullptr;
  // The duration is the end of the last listed segment, in seconds and not truncated. Here "t1" or
  // "end" comes before the offsets, the reverse of the segment times; with only a "to" of 2750 it
  // is 2.75. It stays null when the last segment has no end.
  if (list != nullptr && !list->empty()) {
    const json::Value& last = list->back();
    if (auto end = number_of(last, "t1", "end")) {
      duration = *end;
    } else if (const json::Value* offsets = member(last, "offsets")) {
      if (auto to = number(*offsets, "to")) duration = *to / 1000;
    }
  }

  return {{"duration_seconds", std::move(duration)}, {"error", nullptr},
          {"language", std::move(language)},         {"script", script},
          {"segments", std::move(segments)},         {"status", "success"},
          {"word_count", text::count_words(script)}};
}

}  // namespace cli_executor
}  // namespace corvane::models
