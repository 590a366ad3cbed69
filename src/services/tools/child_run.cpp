// Streaming a tool's output to the interface while it runs.
#include "services/tools/child_run.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/memory.hpp"
#include "common/os_error.hpp"
#include "common/own_files.hpp"
#include "common/paths.hpp"
#include "common/remove_tree.hpp"
#include "common/text.hpp"
#include "services/desktop/config_dir.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"
#include "services/tools/repo_trust.hpp"

#include <fmt/format.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace corvane::tools {

namespace {

// `head`, then `text[start, start + size)` escaped as the body of a JSON
// string that grows by `growth`, then `tail`, written in `text`'s own buffer:
// a large output becomes the result without a second copy of it in memory.
std::string into_json_text(std::string text, size_t start, size_t size, size_t growth,
                           std::string_view head, std::string_view tail) {
  const size_t total = head.size() + size + growth + tail.size();
  if (text.size() < total) text.resize(total);
  char* p = text.data();
  // The body waits just far enough to the right for its escapes.
  const size_t body = head.size() + growth;
  std::memmove(p + body, p + start, size);
  std::memcpy(p, head.data(), head.size());
  const size_t written = json::write_escaped(p + head.size(), std::string_view(p + body, size));
  std::memcpy(p + head.size() + written, tail.data(), tail.size());
  text.resize(total);
  return text;
}

// Appends a chunk to an output. The output grows as a string does, doubling,
// with some room to spare for the result text, which is written in the
// output's own buffer (see `tool_result_text`): its head and tail, and the
// escapes of about one line break in 64 bytes.
void keep(std::string& output, std::string_view chunk) {
  const size_t needed = output.size() + chunk.size();
  if (needed > output.capacity()) {
    // The new buffer gets huge pages before anything is written to it.
    std::string grown;
    grown.reserve(std::max(2 * output.capacity(), needed) + needed / 64 + 64);
    memory::advise_huge_pages(grown.data(), grown.capacity());
    grown.append(output);
    output = std::move(grown);
  }
  output.append(chunk);
}

// How many UTF-16 units valid UTF-8 text takes: one per sequence, two for
// the four-byte ones.
size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    units += static_cast<size_t>((b & 0xC0) != 0x80) + static_cast<size_t>(b >= 0xF0);
  }
  return units;
}

// The event for one chunk, built without copying the chunk: keys in their
// sorted order, each placed at the end.
json::Value output_event(std::string chunk, const std::string& run_id, std::string_view stream) {
  json::Value payload = json::Value::object();
  auto& fields = payload.get_ref<json::Value::object_t&>();
  fields.emplace_hint(fields.end(), "chunk", std::move(chunk));
  fields.emplace_hint(fields.end(), "runId", run_id);
  fields.emplace_hint(fields.end(), "stream", stream);
  return payload;
}

// The stoppable runs by id. A run id is the page's random UUID; a second
// scope with the same id shares the first one's token.
struct StoppableRuns {
  std::mutex mutex;
  std::unordered_map<std::string, std::pair<std::shared_ptr<CancelToken>, int>> runs;
  // The runs each window's page started, by run id, counted like `runs`.
  std::map<std::pair<std::string, std::string>, int> of_window;
};

StoppableRuns& stoppable_runs() {
  static StoppableRuns runs;
  return runs;
}

std::shared_ptr<CancelToken> stop_token(const std::string& run_id) {
  auto& all = stoppable_runs();
  std::lock_guard lock(all.mutex);
  auto it = all.runs.find(run_id);
  return it == all.runs.end() ? nullptr : it->second.first;
}

}  // namespace

StoppableRun::StoppableRun(std::string run_id, std::string window)
    : run_id_(std::move(run_id)), window_(std::move(window)) {
  auto& all = stoppable_runs();
  std::lock_guard lock(all.mutex);
  auto& entry = all.runs[run_id_];
  if (!entry.first) entry.first = std::make_shared<CancelToken>();
  entry.second += 1;
  if (!window_.empty()) all.of_window[{window_, run_id_}] += 1;
}

StoppableRun::~StoppableRun() {
  auto& all = stoppable_runs();
  std::lock_guard lock(all.mutex);
  auto it = all.runs.find(run_id_);
  if (it != all.runs.end() && --it->second.second == 0) all.runs.erase(it);
  if (window_.empty()) return;
  auto owned = all.of_window.find({window_, run_id_});
  if (owned != all.of_window.end() && --owned->second == 0) all.of_window.erase(owned);
}

size_t stop_window_runs(std::string_view window) {
  auto& all = stoppable_runs();
  std::lock_guard lock(all.mutex);
  size_t stopped = 0;
  const std::string name(window);
  for (auto it = all.of_window.lower_bound({name, std::string()});
       it != all.of_window.end() && it->first.first == name; ++it) {
    auto run = all.runs.find(it->first.second);
    if (run == all.runs.end()) continue;
    run->second.first->cancel();
    ++stopped;
  }
  return stopped;
}

bool stop_run(std::string_view run_id) {
  auto token = stop_token(std::string(run_id));
  if (!token) return false;
  token->cancel();
  return true;
}

std::map<std::string, std::string> child_environment() {
  auto env = env::snapshot();
  env["PATH"] = models::path_with_corvane_bin_prepended();
  return env;
}

namespace {

// The program's own folders and files: what approved runs and the program
// trust, so what runs nobody approved must never change, wherever they live.
std::vector<std::filesystem::path> own_folders() {
  std::vector<std::filesystem::path> out = own_files::all();
  for (auto folder : {models::models_storage_root(), models::corvane_pip_bin_root(),
                      desktop::data_dir(), desktop::config_dir()}) {
    if (folder) out.push_back(paths::resolved(*folder));
  }
  return out;
}

}  // namespace

std::optional<std::string> project_approval_needed(const std::filesystem::path& project) {
  // The home, or a folder that holds it, is never such a run's to change.
  const auto real = paths::resolved(project);
  if (auto home = models::home_dir(); home && paths::lies_within(paths::resolved(*home), real)) {
    return fmt::format(kHomeProjectText, text::lossy_utf8(real.native()));
  }
  return std::nullopt;
}

std::expected<RunBoundary, std::string> RunBoundary::make(const std::string& storage_root) {
  namespace fs = std::filesystem;
  sandbox::Boundary boundary;
  std::optional<std::string> asks;
  if (sandbox::mode() == sandbox::Mode::kNone) asks = std::string(kNoSandboxText);
  if (auto project = paths::project_of(storage_root)) {
    const fs::path storage = *project / ".corvane";
    // Made before the run, so that it is there to be kept read-only and the
    // run cannot make one of its own.
    if (auto made = files::create_dirs(storage); !made) return std::unexpected(made.error());
    // Bound where its links lead.
    const fs::path real = paths::resolved(*project);
    boundary.project = real.native();
    boundary.read_only.push_back((real / ".corvane").native());
    // What the top holds is trusted only when the program saw it before any
    // run could have made it.
    repo_trust::note_project_seen(real);
    for (auto& entry : repo_trust::protected_entries(real)) boundary.read_only.push_back(entry);
    for (const auto& folder : own_folders()) {
      if (paths::lies_within(folder, real)) boundary.read_only.push_back(folder.native());
    }
    if (!asks) asks = project_approval_needed(real);
  }
  const auto tmp = env::get("TMPDIR");
  const fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  std::string folder = (base / "corvane-run-XXXXXX").native();
  if (::mkdtemp(folder.data()) == nullptr) return std::unexpected(os_error_text(errno));
  boundary.private_tmp = std::move(folder);
  RunBoundary out(std::move(boundary));
  out.asks_ = std::move(asks);
  return out;
}

RunBoundary::RunBoundary(RunBoundary&& other) noexcept
    : boundary_(std::move(other.boundary_)), asks_(std::move(other.asks_)) {
  other.boundary_.private_tmp.clear();
}

RunBoundary::~RunBoundary() {
  if (!boundary_.private_tmp.empty()) (void)tree::remove_tree(boundary_.private_tmp);
}

void note_confinement(ChildOutput& output) {
  static constexpr std::string_view kRefusals[] = {"Permission denied", "Operation not permitted",
                                                   "Read-only file system",
                                                   "Invalid cross-device link"};
  if (output.exit_code == 0) return;
  const bool refused = std::ranges::any_of(kRefusals, [&](std::string_view refusal) {
    return output.stderr_text.find(refusal) != std::string::npos ||
           output.stdout_text.find(refusal) != std::string::npos;
  });
  if (!refused) return;
  if (!output.stderr_text.empty() && !output.stderr_text.ends_with('\n'))
    output.stderr_text += '\n';
  output.stderr_text += kConfinedNote;
}

std::expected<ChildOutput, ChildFailure> run_child(process::Options options,
                                                   const std::optional<LiveOutput>& live) {
  using Stage = ChildFailure::Stage;
  if (!options.env) options.env = child_environment();
  options.collect = !live;
  const auto stop = live ? stop_token(live->run_id) : nullptr;
  if (stop && stop->cancelled()) return ChildOutput{-1, {}, std::string(kStoppedText)};
  auto child = process::spawn(options);
  if (!child) return std::unexpected(ChildFailure{Stage::kStart, std::move(child.error())});

  if (!live) {
    auto result = child->wait();
    if (!result) return std::unexpected(ChildFailure{Stage::kWait, std::move(result.error())});
    return ChildOutput{result->exit_code, text::lossy_utf8(result->stdout_bytes),
                       text::lossy_utf8(result->stderr_bytes)};
  }

  // Each chunk is copied once, into the output it belongs to, and then moved
  // into its event.
  ChildOutput output;
  output.events = live->app;
  output.stdout_events = live->app->open_text();
  auto sink = [&](process::Stream stream, std::string chunk) {
    const bool is_stdout = stream == process::Stream::Stdout;
    keep(is_stdout ? output.stdout_text : output.stderr_text, chunk);
    auto event = output_event(std::move(chunk), live->run_id, is_stdout ? "stdout" : "stderr");
    if (is_stdout) {
      live->app->emit_piece(kCliOutputEvent, std::move(event), output.stdout_events);
    } else {
      live->app->emit(kCliOutputEvent, std::move(event));
    }
  };
  auto result = child->wait(sink, stop.get());
  if (!result) return std::unexpected(ChildFailure{Stage::kWait, std::move(result.error())});
  output.exit_code = result->exit_code;
  if (result->cancelled) {
    output.exit_code = -1;
    if (!output.stderr_text.empty() && output.stderr_text.back() != '\n')
      output.stderr_text += '\n';
    output.stderr_text += kStoppedText;
  }
  return output;
}

std::string tool_result_text(ChildOutput output) {
  const bool has_stderr = !output.stderr_text.empty();
  const std::string_view out = text::trim(output.stdout_text);
  const std::string_view err = text::trim(output.stderr_text);

  std::string head = fmt::format(R"({{"exit_code":{})", output.exit_code);
  if (has_stderr) {
    head += R"(,"stderr":)";
    json::append_string_literal(head, err);
  }
  head += R"(,"stdout":")";
  if (const auto growth = json::escape_growth(out)) {
    const auto start = static_cast<size_t>(out.data() - output.stdout_text.data());
    const std::string_view whole = output.stdout_text;
    const size_t lead = utf16_units(whole.substr(0, start));
    const size_t trail = utf16_units(whole.substr(start + out.size()));
    auto text =
        into_json_text(std::move(output.stdout_text), start, out.size(), *growth, head, "\"}");
    if (output.events != nullptr && output.stdout_events != 0) {
      output.events->quote(output.stdout_events, text, head.size(), out.size() + *growth, lead,
                           trail);
    }
    return text;
  }

  // Text that is not UTF-8 gets the JSON library's replacement characters.
  json::Value value{{"exit_code", output.exit_code}, {"stdout", out}};
  if (has_stderr) value["stderr"] = err;
  return json::dump_compact(value);
}

}  // namespace corvane::tools
