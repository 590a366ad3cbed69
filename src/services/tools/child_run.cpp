#include "services/tools/child_run.hpp"

#include "common/env.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>

#include <iterator>
#include <utility>

namespace corvane::tools {

namespace {

void trim_in_place(std::string& s) {
  const std::string_view trimmed = text::trim(s);
  const size_t start = static_cast<size_t>(trimmed.data() - s.data());
  s.resize(start + trimmed.size());
  s.erase(0, start);
}

// Writes `s` (valid UTF-8) as a JSON string the way the JSON writer does:
// quotes, backslashes and control characters escaped, all else as it is.
void append_json_string(std::string& out, std::string_view s) {
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(s.substr(plain));
  out += '"';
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
  std::string out;
  out.reserve(output.stdout_text.size() + output.stderr_text.size() + 64);
  fmt::format_to(std::back_inserter(out), R"({{"exit_code":{})", output.exit_code);
  if (has_stderr) {
    out += R"(,"stderr":)";
    append_json_string(out, output.stderr_text);
  }
  out += R"(,"stdout":)";
  append_json_string(out, output.stdout_text);
  out += '}';
  return out;
}

}  // namespace corvane::tools
