// Running a saved workflow step by step.
#include "services/workflows/workflow_run.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "services/tools/child_run.hpp"
#include "services/tools/dispatch.hpp"
#include "services/workflows/step_runner.hpp"
#include "services/workflows/substitution.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvane::workflows {

namespace fs = std::filesystem;

namespace {

// Bytes that are not valid UTF-8 do not survive this, so the result is for comparing and
// reporting. The protected and pre-existing sets hold resolved paths in this form, and the
// rollback converts the same way before looking one up.
std::string path_text(const fs::path& p) {
  return text::lossy_utf8(p.native());
}

// On POSIX both categories carry errno values, so one routine can word them; a number from another
// category means something else and needs that category's own message.
std::string error_text(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? os_error_text(ec.value())
             : ec.message();
}

// Resolves symlinks, "." and "..", which requires the path to exist: a missing file or a dangling
// link gives none, with the reason in `error` when the caller asks for it.
std::optional<fs::path> canonical(const fs::path& p, std::string* error = nullptr) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) {
    if (error) *error = error_text(ec);
    return std::nullopt;
  }
  return out;
}

// lstat looks at the entry itself, so a dangling symlink counts as present, which `canonical`
// would miss.
bool exists_no_follow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder part of a path text, as `resolve_output_dir_for_safety` needs:
// none for a bare root, "" for a bare name.
std::optional<std::string> parent_of(const std::string& path) {
  const fs::path p(path);
  // An empty path has no relative part either, so it also gives none.
  if (!p.has_relative_path()) return std::nullopt;
  fs::path parent = p.parent_path();
  // "/a/b/" names b; its folder is /a.
  if (!p.has_filename()) parent = parent.parent_path();
  return path_text(parent);
}

std::string report(const json::Value& v) {
  return json::dump_compact(v);
}

}  // namespace

// None means there is no `fileNames` array at all; an array with no usable entry gives an empty
// set. Entries that are not strings, or are blank after trimming, are skipped.
std::optional<std::set<std::string>> user_input_paths_set(const json::Value& inputs) {
  if (!inputs.is_object()) return std::nullopt;
  auto files = inputs.find("fileNames");
  if (files == inputs.end() || !files->is_array()) return std::nullopt;
  std::set<std::string> out;
  for (const auto& f : *files) {
    if (!f.is_string()) continue;
    const std::string t(text::trim(f.get_ref<const std::string&>()));
    if (!t.empty()) out.insert(t);
  }
  return out;
}

// Gathers what a rollback must not delete: each input file as written, its resolved path and its
// folder. With "/p/in/a.csv" where /p/in links to /data, the set holds "/p/in/a.csv",
// "/data/a.csv" and "/data".
std::set<std::string> protected_user_paths(const json::Value& inputs) {
  std::set<std::string> out = user_input_paths_set(inputs).value_or(std::set<std::string>{});
  // Walks a copy because the body inserts into `out`; walking `out` itself could reach the folders
  // just added and go on to protect their parents too.
  for (const std::string& path : std::set<std::string>(out)) {
    if (auto c = canonical(path)) out.insert(path_text(*c));
    if (auto parent = parent_of(path)) {
      if (auto c = canonical(*parent)) {
        out.insert(path_text(*c));
      } else if (!parent->empty()) {
        // A folder that cannot be resolved is still protected under its written name; the empty
        // parent of a bare file name is left out.
        out.insert(*parent);
      }
    }
  }
  return out;
}

// The first usable file name is required even when `outputDir` is set; then a non-blank
// `outputDir` wins, and otherwise that file's folder is used. `fileNames` of [" ", "/p/in/a.csv"]
// with no `outputDir` gives "/p/in".
std::optional<std::string> resolve_output_dir_for_safety(const json::Value& inputs) {
  if (!inputs.is_object()) return std::nullopt;
  auto files = inputs.find("fileNames");
  if (files == inputs.end() || !files->is_array()) return std::nullopt;
  std::optional<std::string> first;
  for (const auto& f : *files) {
    if (!f.is_string()) continue;
    const std::string_view t = text::trim(f.get_ref<const std::string&>());
    if (!t.empty()) {
      first = std::string(t);
      break;
    }
  }
  if (!first) return std::nullopt;
  if (auto out = inputs.find("outputDir"); out != inputs.end() && out->is_string()) {
    const std::string_view t = text::trim(out->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return parent_of(*first);
}

// Descends through arrays and object values, not keys, and picks strings that start like an
// absolute path. Relative paths and paths in the middle of a sentence are passed over. The string
// is stored untrimmed, so callers trim it before use.
void collect_path_strings_from_json(const json::Value& value, std::vector<std::string>& out) {
  if (value.is_array() || value.is_object()) {
    for (const auto& v : value) collect_path_strings_from_json(v, out);
    return;
  }
  if (!value.is_string()) return;
  const std::string& s = value.get_ref<const std::string&>();
  const std::string_view t = text::trim(s);
  // Also keeps a lone "/" from ever becoming a candidate.
  if (t.size() < 2) return;
  // The drive-letter form counts characters, not bytes.
  bool drive = false;
  {
    size_t i = 0, count = 0;
    char second = 0, third = 0;
    while (i < t.size() && count < 3) {
      const auto b = static_cast<unsigned char>(t[i]);
      // The lead byte gives the length of a UTF-8 character. For "C:/x" the second character is
      // ":" and the third "/", so `drive` is true; a multi-byte character in either place is
      // recorded as 0 and cannot match.
      const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      if (count == 1) second = len == 1 ? t[i] : 0;
      if (count == 2) third = len == 1 ? t[i] : 0;
      i += len;
      ++count;
    }
    drive = count == 3 && second == ':' && (third == '/' || third == '\\');
  }
  if (t.starts_with('/') || drive) out.push_back(s);
}

// Deletes the paths named in the run's outputs, provided they resolve to somewhere below the
// output folder and are neither the user's nor older than the run. Problems are reported in the
// returned object, so the caller can attach it to the step's error.
json::Value rollback_workflow_partial_state(const json::Value& inputs, const RollbackScope& scope) {
  const std::set<std::string> protected_paths = protected_user_paths(inputs);
  const auto output_dir = resolve_output_dir_for_safety(inputs);
  if (!output_dir) {
    return {
        {"attempted", false},
        {"deleted", json::Value::array()},
        {"errors", json::Value::array()},
        {"reason", "no fileNames in inputs; cannot determine safe output directory for rollback"}};
  }
  std::string why;
  const auto root = canonical(*output_dir, &why);
  if (!root) {
    return {{"attempted", true},
            {"deleted", json::Value::array()},
            {"errors", json::Value::array()},
            {"reason", fmt::format("could not canonicalize output dir {}: {}", *output_dir, why)}};
  }

  std::vector<std::string> candidates;
  collect_path_strings_from_json(scope.run_outputs, candidates);
  // A path inside a folder is longer than the folder's own, so "/o/run/a.txt" goes before
  // "/o/run". The other way round, the file would already be gone at its turn and be missing from
  // `deleted`.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  auto kept = [&](const std::string& p) {
    return protected_paths.contains(p) || scope.preexisting.contains(p);
  };
  json::Value deleted = json::Value::array();
  json::Value errors = json::Value::array();
  for (const std::string& candidate : candidates) {
    const std::string t(text::trim(candidate));
    if (kept(t)) continue;
    // The second look uses the resolved path, so a protected file reached through a link or a ".."
    // is recognised too.
    if (auto c = canonical(t); c && kept(path_text(*c))) continue;
    struct stat st {};
    // An output that was named but is not there is neither a deletion nor an error.
    if (::lstat(t.c_str(), &st) != 0) continue;
    const auto c = canonical(t);
    // The output folder itself is not strictly inside and stays, as does a link whose target
    // cannot be resolved.
    if (!c || !strictly_inside(*c, *root)) continue;
    std::error_code ec;
    // The mode comes from lstat, so a link to a folder takes the other branch and only the link is
    // removed.
    if (S_ISDIR(st.st_mode)) {
      fs::remove_all(t, ec);
    } else {
      fs::remove(t, ec);
    }
    if (ec) {
      errors.push_back(fmt::format("{}: {}", t, error_text(ec)));
    } else {
      deleted.push_back(t);
    }
  }
  return {{"attempted", true},
          {"deleted", std::move(deleted)},
          {"errors", std::move(errors)},
          {"output_dir_root", path_text(*root)}};
}

namespace {

// A run nobody approved may change only the project: a workflow whose output
// folder lies outside it is refused before any step runs, so it writes
// nothing.
std::optional<std::string> outside_the_project(const json::Value& inputs,
                                               const std::string& storage_root) {
  // The folder the steps' ${outputDir} stands for.
  const auto folder = build_substitution_context(0, inputs).output_dir;
  // With no output folder named there is nothing to compare, and the run is not refused here.
  if (!folder || text::trim(*folder).empty()) return std::nullopt;
  std::error_code ec;
  // The folder may not exist yet; weakly_canonical resolves the part that does and appends the
  // rest, where `canonical` would fail.
  const fs::path where = fs::weakly_canonical(fs::absolute(*folder, ec), ec);
  // When no project is found for the storage root, any named output folder is refused.
  if (const auto project = paths::project_of(storage_root)) {
    const fs::path root = fs::weakly_canonical(*project, ec);
    if (where == root || strictly_inside(where, root)) return std::nullopt;
  }
  return fmt::format(
      "The workflow's output folder {} lies outside the project folder; running it there needs "
      "the user's approval.",
      *folder);
}

}  // namespace

std::expected<std::string, std::string> run_workflow_all_steps(
    const std::string& storage_root, const std::string& session_id, const std::string& workflow_id,
    const std::optional<json::Value>& inputs, const std::optional<tools::LiveOutput>& live,
    bool approved) {
  auto doc = load_workflow_document(storage_root, session_id, workflow_id);
  if (!doc) return std::unexpected(doc.error());
  return run_workflow_document(*doc, storage_root, workflow_id, inputs, live, approved);
}

// Runs the steps in order on a private copy of the inputs, feeding each step's outputs to the
// later ones through `previous_outputs`, and stops at the first failure. Faults found before the
// first step come back as plain text, a failed step as JSON text with the rollback's report.
std::expected<std::string, std::string> run_workflow_document(
    const WorkflowDocument& doc, const std::string& storage_root, const std::string& workflow_id,
    const std::optional<json::Value>& inputs, const std::optional<tools::LiveOutput>& live,
    bool approved) {
  if (doc.steps.empty()) return std::unexpected("workflow has no steps");
  json::Value working = inputs && !inputs->is_null() ? *inputs : json::Value::object();
  if (!working.is_object()) return std::unexpected("inputs must be a JSON object");
  if (!approved) {
    if (auto refusal = outside_the_project(working, storage_root)) {
      return std::unexpected(std::move(*refusal));
    }
  }

  RollbackScope scope;
  std::set<std::string> seen;
  json::Value step_results = json::Value::array();
  for (size_t i = 0; i < doc.steps.size(); ++i) {
    // Whatever this step will report and is already there stays after a
    // rollback: only what the run created is removed.
    if (auto planned = planned_step_outputs(doc, i, working)) {
      std::vector<std::string> paths;
      collect_path_strings_from_json(*planned, paths);
      for (const auto& p : paths) {
        const std::string t(text::trim(p));
        // Only the first sighting of a path counts, so it is recorded even when nothing is there.
        // If steps 0 and 2 both plan "/o/a.txt" and step 0 creates it, step 2 would otherwise take
        // it for pre-existing and a rollback would leave it.
        if (!seen.insert(t).second || !exists_no_follow(t)) continue;
        scope.preexisting.insert(t);
        if (auto c = canonical(t)) scope.preexisting.insert(path_text(*c));
      }
    }

    auto result = run_single_step(live, doc, storage_root, i, working, approved);
    if (!result) {
      // The index counts from 0: when the third step fails it is 2, and `partial_steps` holds two
      // results. The rollback sees only outputs of steps that succeeded, since a step's outputs
      // join the scope after it returns.
      json::Value failure = {{"error", result.error()},
                             {"failed_step_index", i},
                             {"ok", false},
                             {"partial_steps", std::move(step_results)},
                             {"rollback", rollback_workflow_partial_state(working, scope)}};
      return std::unexpected(report(failure));
    }
    // A reference into `result`, so it must not be used after the result is moved into
    // `step_results` below.
    const json::Value& outputs = result->at("step_outputs");
    if (outputs.is_object()) {
      if (!working.contains("previous_outputs")) {
        working["previous_outputs"] = json::Value::object();
      }
      json::Value& previous = working["previous_outputs"];
      // A caller may supply `previous_outputs`: an object is extended, anything else is left
      // untouched and receives no step outputs.
      if (previous.is_object()) {
        for (const auto& [key, value] : outputs.items()) previous[key] = value;
      }
      // Kept apart from `previous_outputs`, which may hold paths the caller supplied; the rollback
      // must consider only those this run reported.
      for (const auto& [key, value] : outputs.items()) scope.run_outputs[key] = value;
    }
    step_results.push_back(std::move(*result));
  }
  return report({{"execution_mode", "sequential"},
                 {"ok", true},
                 {"step_results", std::move(step_results)},
                 {"steps_run", doc.steps.size()},
                 {"workflow_id", workflow_id}});
}

void register_workflow_execution_tool() {
  tools::register_workflow_tools(
      {.workflow_execution = [](const std::string& storage_root, const std::string& session_id,
                                const std::string& workflow_id,
                                const std::optional<json::Value>& inputs,
                                const std::optional<tools::LiveOutput>& live, bool approved,
                                const std::optional<std::string>& shown_digest)
           -> std::expected<std::string, std::string> {
        // Approved from a card that showed the steps: only those run.
        auto doc = shown_digest
                       ? load_shown_workflow(storage_root, session_id, workflow_id, *shown_digest)
                       : load_workflow_document(storage_root, session_id, workflow_id);
        if (!doc) return std::unexpected(doc.error());
        // Runs the document already loaded instead of calling `run_workflow_all_steps`, which
        // would read the file again and could pick up steps other than those whose digest was
        // compared.
        return run_workflow_document(*doc, storage_root, workflow_id, inputs, live, approved);
      }});
}

}  // namespace corvane::workflows
