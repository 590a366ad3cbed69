#include "services/tools/child_run.hpp"

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "services/models/tool_resolution.hpp"

#include <utility>

namespace corvane::tools {

namespace {

void trim_in_place(std::string& s) {
  const std::string_view trimmed = text::trim(s);
  const size_t start = static_cast<size_t>(trimmed.data() - s.data());
  s.resize(start + trimmed.size());
  s.erase(0, start);
}

}  // namespace

std::map<std::string, std::string> child_environment() {
  auto env = env::snapshot();
  env["PATH"] = models::path_with_corvane_bin_prepended();
  return env;
}

std::expected<ChildOutput, ChildFailure> run_child(process::Options options,
                                                   const std::optional<LiveOutput>& live) {
  using Stage = ChildFailure::Stage;
  if (!options.env) options.env = child_environment();
  options.collect = !live;
  auto child = process::spawn(options);
  if (!child) return std::unexpected(ChildFailure{Stage::kStart, std::move(child.error())});

  if (!live) {
    auto result = child->wait();
    if (!result) return std::unexpected(ChildFailure{Stage::kWait, std::move(result.error())});
    return ChildOutput{result->exit_code, text::lossy_utf8(result->stdout_bytes),
                       text::lossy_utf8(result->stderr_bytes)};
  }

  ChildOutput output;
  auto sink = [&](process::Stream stream, std::string chunk) {
    const bool is_stdout = stream == process::Stream::Stdout;
    (is_stdout ? output.stdout_text : output.stderr_text).append(chunk);
    live->app->emit(kCliOutputEvent, json::Value{{"chunk", std::move(chunk)},
                                                 {"runId", live->run_id},
                                                 {"stream", is_stdout ? "stdout" : "stderr"}});
  };
  auto result = child->wait(sink);
  if (!result) return std::unexpected(ChildFailure{Stage::kWait, std::move(result.error())});
  output.exit_code = result->exit_code;
  return output;
}

std::string tool_result_text(ChildOutput output) {
  const bool has_stderr = !output.stderr_text.empty();
  trim_in_place(output.stdout_text);
  trim_in_place(output.stderr_text);
  json::Value result{{"exit_code", output.exit_code}, {"stdout", std::move(output.stdout_text)}};
  if (has_stderr) result["stderr"] = std::move(output.stderr_text);
  return json::dump_compact(result);
}

}  // namespace corvane::tools
