// Listing, reading and deleting the saved workflows of a project.
#include "services/workflows/library.hpp"

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>
#include <utility>

namespace corvane::workflows {

namespace fs = std::filesystem;

namespace {

// File endings of stored workflows, in order of preference.
constexpr std::array<std::string_view, 3> kEndings = {".yaml", ".yml", ".json"};

// Reads the saved workflow folders afresh on each call and turns their documents into rows and
// JSON for display, or removes their files. Listing walks the session folders, picks one file per
// stem, loads the document by session and stem, and sorts the rows; the picked file itself
// supplies just the modification time. The detail view is built from a document that is already
// loaded. Picking and deletion share one table of file endings, whose order decides which file of
// a stem wins. Absent fields are written as null, so the keys stay the same from row to row.
template <class T>
json::Ordered or_null(const std::optional<T>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

// Gives no value when stat fails, for instance because the file went away after the folder was
// read; the row is then kept and sorted to the front. Seconds and nanoseconds are added before the
// cast, so the fraction survives as far as the clock's unit allows.
std::optional<std::string> modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto since_epoch =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return time::rfc3339(
      time::Clock::time_point(std::chrono::duration_cast<time::Clock::duration>(since_epoch)));
}

// The chosen file per stem of one session folder.
std::map<std::string, fs::path> workflow_files_by_stem(const fs::path& dir) {
  // The rank is kept beside the path because a folder is read in no fixed order. If a.json comes
  // first it holds rank 2, a.yaml with rank 0 then replaces it, and a later a.yml with rank 1 does
  // not.
  std::map<std::string, std::pair<size_t, fs::path>> chosen;
  std::error_code ec;
  // An error ends the walk quietly, and the files found up to then are still used.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name)) continue;
    for (size_t rank = 0; rank < kEndings.size(); ++rank) {
      if (!name.ends_with(kEndings[rank])) continue;
      std::string stem = name.substr(0, name.size() - kEndings[rank].size());
      auto [slot, inserted] = chosen.try_emplace(std::move(stem), rank, it->path());
      if (!inserted && rank < slot->second.first) slot->second = {rank, it->path()};
      // The endings exclude each other, so a name can match just one of them.
      break;
    }
  }
  std::map<std::string, fs::path> out;
  for (auto& [stem, choice] : chosen) out.emplace(stem, std::move(choice.second));
  return out;
}

// Newlines are counted, and a last line without one is added: "a\nb" and "a\nb\n" both give 2,
// empty code gives 0.
std::string lines_summary(std::string_view code) {
  size_t lines = static_cast<size_t>(std::ranges::count(code, '\n'));
  if (!code.empty() && code.back() != '\n') ++lines;
  return fmt::format("{} lines", lines);
}

}  // namespace

// The order of these assignments is the order of the keys in the output.
json::Ordered to_json(const WorkflowSummary& row) {
  json::Ordered out = json::Ordered::object();
  out["session_id"] = row.session_id;
  out["workflow_id"] = row.workflow_id;
  out["label"] = or_null(row.label);
  out["description"] = or_null(row.description);
  out["tags"] = or_null(row.tags);
  out["step_count"] = row.step_count;
  out["modified_at"] = or_null(row.modified_at);
  return out;
}

std::expected<std::vector<WorkflowSummary>, std::string> list_workflows(
    const fs::path& storage_root) {
  const fs::path dir = storage_root / "workflows";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::vector<WorkflowSummary>{};
  // Opened outside the loop so that a folder that cannot be read is reported. An error while
  // advancing later just ends the walk, and the rows gathered so far are returned.
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(fmt::format("read workflows dir: {}", os_error_text(ec.value())));

  std::vector<WorkflowSummary> rows;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Kept apart from ec, which the loop condition tests: one entry whose type cannot be read is
    // skipped instead of ending the listing.
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    const std::string session_id = text::lossy_utf8(it->path().filename().native());
    for (const auto& [stem, file] : workflow_files_by_stem(it->path())) {
      auto doc = load_workflow_document(storage_root, session_id, stem);
      if (!doc) continue;
      rows.push_back(WorkflowSummary{
          .session_id = session_id,
          .workflow_id = std::move(doc->id),
          .label = std::move(doc->label),
          .description = std::move(doc->description),
          .tags = std::move(doc->tags),
          .step_count = doc->steps.size(),
          .modified_at = modified_at(file),
      });
    }
  }
  // The presence test comes first, so the times are dereferenced only when both are set. They are
  // compared as text, which matches time order as long as they share one offset and precision.
  // Rows with equal times keep the order of the walk.
  std::ranges::stable_sort(rows, [](const WorkflowSummary& a, const WorkflowSummary& b) {
    if (a.modified_at.has_value() != b.modified_at.has_value()) return !a.modified_at;
    if (!a.modified_at) {
      return std::tie(a.session_id, a.workflow_id) < std::tie(b.session_id, b.workflow_id);
    }
    return *a.modified_at > *b.modified_at;
  });
  return rows;
}

// The run part shows the step as stored, with its placeholders unfilled and its arguments joined
// by spaces without quoting, so it is for display. Tool "copy" with command "cp" and arguments "a"
// and "b" gives "copy: cp a b".
std::string step_summary(const WorkflowStep& step) {
  if (step.label) {
    const std::string_view label = text::trim(*step.label);
    if (!label.empty()) return std::string(label);
  }
  std::string run;
  if (const auto* cli = step.run.cli()) {
    run = cli->args.empty() ? cli->command
                            : fmt::format("{} {}", cli->command, fmt::join(cli->args, " "));
  } else if (const auto* py = step.run.python()) {
    run = lines_summary(py->code);
  }
  return fmt::format("{}: {}", step.tool, run);
}

json::Ordered workflow_document_out(const WorkflowDocument& doc) {
  json::Ordered steps = json::Ordered::array();
  for (const auto& step : doc.steps) {
    json::Ordered s = json::Ordered::object();
    s["tool"] = step.tool;
    s["run_kind"] = std::string(step.run.kind());
    s["summary"] = step_summary(step);
    s["ui"] = step.ui ? json::to_document(*step.ui) : json::Ordered(nullptr);
    // What the step runs: a run starts every step as approved, so the user sees it first.
    s["run"] = json::to_document(to_json(step.run));
    steps.push_back(std::move(s));
  }
  json::Ordered out = json::Ordered::object();
  out["id"] = doc.id;
  out["label"] = or_null(doc.label);
  out["description"] = or_null(doc.description);
  out["tags"] = or_null(doc.tags);
  out["ui"] = doc.ui ? json::to_document(*doc.ui) : json::Ordered(nullptr);
  out["steps"] = std::move(steps);
  return out;
}

// Both ids go through their helpers before a file name is built, and a refusal by either returns
// before anything is removed.
std::expected<void, std::string> delete_workflow_files(const fs::path& storage_root,
                                                       std::string_view session_id,
                                                       std::string_view workflow_id) {
  auto stem = sanitize_workflow_id(workflow_id);
  if (!stem) return std::unexpected(stem.error());
  auto dir = session_workflows_dir(storage_root, session_id);
  if (!dir) return std::unexpected(dir.error());
  bool found = false;
  // Goes through all the endings instead of stopping at the first hit. Otherwise a leftover .json
  // would bring the workflow back into the listing once its .yaml is gone. After a failed removal,
  // the files removed before it stay removed.
  for (const auto ending : kEndings) {
    const fs::path file = *dir / (*stem + std::string(ending));
    std::error_code ec;
    // A file whose existence cannot be determined is treated as absent.
    if (!fs::exists(file, ec) || ec) continue;
    found = true;
    if (::unlink(file.c_str()) != 0) {
      return std::unexpected(
          fmt::format("remove {}: {}", text::lossy_utf8(file.native()), os_error_text(errno)));
    }
  }
  if (!found) {
    return std::unexpected(fmt::format("workflow not found: no .yaml/.yml/.json for id {} under {}",
                                       *stem, text::lossy_utf8(dir->native())));
  }
  return {};
}

}  // namespace corvane::workflows
