// The agent's shell tool: checks, approval and the run of one command line.
#include "services/tools/cli_runner.hpp"

#include "common/digest.hpp"
#include "common/env.hpp"
#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"
#include "services/service_config.hpp"
#include "services/tools/git_guard.hpp"
#include "services/tools/python_runner.hpp"
#include "services/tools/trust_record.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <iterator>
#include <set>
#include <system_error>
#include <utility>

namespace corvane::tools::cli {

namespace fs = std::filesystem;

namespace {

// Goes into a subfolder as soon as the listing reaches it, before later files of the same folder,
// so with several matches the listing order decides. A folder called `name` is searched, not
// returned. A folder that cannot be opened gives nothing, and the caller goes on with its
// siblings.
std::optional<fs::path> search(const fs::path& dir, std::string_view name,
                               std::set<std::pair<dev_t, ino_t>>& visited) {
  struct stat st {};
  // `stat` follows links, so a folder and a link to it give the same device and inode. A second
  // arrival stops here, which ends link cycles.
  if (::stat(dir.c_str(), &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) {
    return std::nullopt;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // An entry whose kind cannot be told counts as no folder and is still compared by name.
    std::error_code kind_ec;
    if (fs::is_directory(path, kind_ec)) {
      if (auto hit = search(path, name, visited)) return hit;
      continue;
    }
    const std::string file_name = path.filename().native();
    if (text::is_valid_utf8(file_name) && file_name == name) return path;
  }
  return std::nullopt;
}

constexpr std::string_view kTrustedTools = "trusted-project-tools.json";

// Without a record file the object is empty, so `bundled_tool_trusted` finds no entry and answers
// false.
json::Value trusted_tools() {
  auto file = trust_record_file(kTrustedTools);
  return file ? read_trust_record(*file, json::Value::object()) : json::Value::object();
}

// The key of the trust record. Writing and checking both use it, so `/p/tools/./rg/rg` and
// `/p/tools/rg/rg` meet in one entry. A path that cannot be resolved is used as given.
std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  const auto canonical = fs::weakly_canonical(path, ec);
  return text::lossy_utf8((ec ? path : canonical).native());
}

}  // namespace

// The digest comes first, so an unreadable file leaves the record as it was. The whole record is
// read, one entry is set and all of it is written back: other tools keep theirs, and an older
// digest of this path is replaced.
std::expected<void, std::string> trust_bundled_tool(const fs::path& path) {
  auto digest = digest::file_sha256_hex(path);
  if (!digest) return std::unexpected(fmt::format("cannot read {}", canonical_text(path)));
  auto file = trust_record_file(kTrustedTools);
  if (!file) return std::unexpected(file.error());
  json::Value known = read_trust_record(*file, json::Value::object());
  known[canonical_text(path)] = *digest;
  return write_trust_record(*file, known);
}

// The file is hashed anew on each check, so one changed since it was recorded no longer matches.
// An unknown path, an entry that is not a string or an unreadable file all give false.
bool bundled_tool_trusted(const fs::path& path) {
  const json::Value known = trusted_tools();
  auto it = known.find(canonical_text(path));
  if (it == known.end() || !it->is_string()) return false;
  auto digest = digest::file_sha256_hex(path);
  return digest && *digest == it->get<std::string>();
}

// A blank `command` is not caught here; `run` trims it and refuses it.
std::expected<CliInput, std::string> CliInput::read(const json::Value& input) {
  CliInput in;
  auto ok = json::RecordReader("CliInput")
                .required("command", in.command)
                .defaulted_non_null("args", in.args)
                .optional("cwd", in.cwd)
                .optional("summary_for_user", in.summary_for_user)
                .array_min(1)
                .read(input);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

// Each search starts with an empty set. `dir` itself enters it first, so a link back to `dir` is
// not followed again.
std::optional<fs::path> find_binary_in_dir(const fs::path& dir, std::string_view name) {
  std::set<std::pair<dev_t, ino_t>> visited;
  return search(dir, name, visited);
}

std::optional<std::string> resolve_bundled_tool(std::string_view storage_root,
                                                std::string_view program) {
  // The word names one entry of the tools folder, never a path to elsewhere.
  if (program.empty() || program == "." || program.find('/') != std::string_view::npos ||
      program.find("..") != std::string_view::npos ||
      program.find('\0') != std::string_view::npos) {
    // An empty word or "." would search the whole tools folder, and a leading "/" would replace
    // the path built below. The ".." test looks at the text alone, so a name such as `a..b` is
    // turned away too.
    return std::nullopt;
  }
  const fs::path dir = fs::path(storage_root) / "tools" / program;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  // The file may lie deeper: `rg` can be found as `tools/rg/bin/rg`.
  auto hit = find_binary_in_dir(dir, program);
  if (!hit) return std::nullopt;
  return text::lossy_utf8(hit->native());
}

// `/a b/x` becomes `"/a b/x"`, while `/a/x` stays bare.
std::string program_text(std::string_view program) {
  if (program.find_first_of(" '") == std::string_view::npos) return std::string(program);
  std::string out = "\"";
  for (char c : program) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// `rg`, `-n foo` and {`a b`, `c`} give `rg -n foo a b c`. The shell splits `a b` in two and obeys
// operators inside arguments, so approval must judge this whole line.
std::string command_line(std::string_view program_text, std::string_view rest,
                         const std::vector<std::string>& args) {
  std::string line(program_text);
  if (!rest.empty()) fmt::format_to(std::back_inserter(line), " {}", rest);
  if (!args.empty()) fmt::format_to(std::back_inserter(line), " {}", text::join(args, " "));
  return line;
}

std::expected<std::string, std::string> run_line(
    const std::string& line, const std::optional<std::string>& cwd,
    const std::optional<LiveOutput>& live, std::optional<Confined> confined,
    std::optional<std::map<std::string, std::string>> env) {
  process::Options options{
      .program = "sh", .args = {"-c", line}, .cwd = cwd, .env = std::move(env)};
  // The confined environment takes the place of `env`. `confined` still holds its `approved` flag
  // after these moves, and it is read once the run is over.
  if (confined) {
    options.env = std::move(confined->env);
    options.confine = std::move(confined->boundary);
  }
  auto output = run_child(std::move(options), live);
  if (!output) {
    // Only a live run tells a failed wait from a failed start; otherwise both read as a failure to
    // run.
    const bool waiting = output.error().stage == ChildFailure::Stage::kWait && live;
    return std::unexpected(waiting
                               ? fmt::format("Failed to wait for command: {}", output.error().text)
                               : fmt::format("Failed to run command: {}", output.error().text));
  }
  // The note must be added before the output is moved into the result text.
  if (confined) note_confinement(*output, confined->approved);
  return tool_result_text(std::move(*output));
}

std::expected<std::string, std::string> run(const json::Value& input, const RunApproval& approval,
                                            const std::string& storage_root,
                                            const std::optional<LiveOutput>& live) {
  const bool approved = approval.approved;
  auto in = CliInput::read(input);
  if (!in) return std::unexpected(in.error());
  const std::string_view command = text::trim(in->command);
  if (command.empty()) return std::unexpected("command is required");
  // `rg -n foo` splits into `rg` and `-n foo`. Only the word is resolved; the rest keeps its
  // quotes and operators as typed.
  const std::string_view word = text::first_word(command);
  const std::string_view rest = text::trim_start(command.substr(word.size()));

  // Approval covers every command of the line the shell will run, the
  // appended arguments included. What the text alone shows is refused before
  // the catalog is asked; the file system is looked at once the program is
  // resolved.
  if (!approved) {
    if (auto need = approval_needed(command_line(word, rest, in->args))) {
      return std::unexpected(approval_refusal_text(*need));
    }
  }

  // Every call asks a configured catalog, and fails when it cannot answer.
  // Without one, programs resolve from the tools folder and the word alone.
  std::vector<models::ModelEntry> catalog;
  if (service_config::catalog_api_base_url()) {
    auto fetched = models::fetch_catalog();
    if (!fetched) return std::unexpected(fetched.error());
    catalog = std::move(*fetched);
  }

  std::string program(word);
  if (auto bundled = resolve_bundled_tool(storage_root, word)) {
    // Anything else in a project's tools folder may have been put there by
    // a run nobody approved, or came with the project: it is not run.
    if (!bundled_tool_trusted(*bundled)) {
      // This refusal holds for approved calls too, and does not fall back to the catalog or PATH.
      return std::unexpected(fmt::format(
          "`{}` resolves to {} in the project's tools folder, which Corvane did not install "
          "there (or which changed since); it was not run. Run it by its full path so that the "
          "user can see and approve it.",
          word, *bundled));
    }
    program = std::move(*bundled);
  } else if (auto model_id = models::resolve_binary_to_model_id(catalog, word)) {
    // A word the catalog claims must resolve; failing here keeps the shell from looking it up
    // itself.
    auto binary = models::resolve_tool_binary(*model_id);
    if (!binary) {
      return std::unexpected(
          fmt::format("Catalog tool `{}` is not available ({}). Install it from the Models page "
                      "or ensure the binary is on PATH; do not run `{}` until it resolves.",
                      *model_id, binary.error(), word));
    }
    program = std::move(*binary);
  }

  const std::string line = command_line(program_text(program), rest, in->args);
  // The line as the shell gets it, judged by what its words resolve to in
  // the folder and with the PATH the child gets.
  if (!approved) {
    // The folder as the run enters it: the sandbox enters it by its real path.
    LinePlace place{.cwd = paths::resolved(in->cwd.value_or(".")),
                    .path = models::path_with_corvane_bin_prepended(),
                    .home = env::get("HOME").value_or("")};
    // A word that resolution left as typed adds no tool.
    if (program != word) place.tools.emplace_back(program);
    if (auto found = approval_needed(line, place)) {
      return std::unexpected(approval_refusal_text(*found));
    }
  }
  if (!approval.runs_confined()) {
    // Built here, not left to `run_child`, because `git_guard::prepare` works on it before the
    // run.
    auto env = child_environment();
    git_guard::prepare(env, paths::project_of(storage_root));
    return run_line(line, in->cwd, live, std::nullopt, std::move(env));
  }

  // `place` must outlive the run: its destructor removes the private temporary folder.
  auto place = RunBoundary::make(storage_root);
  if (!place) return std::unexpected(fmt::format("Failed to run command: {}", place.error()));
  // An approved run goes on despite this reason.
  if (auto why = place->approval_needed(); why && !approved) return std::unexpected(*why);
  Confined confined{
      .boundary = boundary_for(*place, approval), .env = child_environment(), .approved = approved};
  if (approved) return run_line(line, in->cwd, live, std::move(confined));
  // The guard is made through the folder's path in this process, but Python needs the path the run
  // sees, so both are passed.
  auto site = python_exec::make_guard_site(place->tmp_outside(), place->tmp_inside());
  if (!site) return std::unexpected(fmt::format("Failed to run command: {}", site.error()));
  std::optional<std::string> python_path;
  if (auto it = confined.env.find("PYTHONPATH"); it != confined.env.end()) python_path = it->second;
  confined.env["PYTHONPATH"] = python_exec::python_path_with(*site, python_path);
  auto result = run_line(line, in->cwd, live, std::move(confined));
  // The guard is finished even when the run failed. Its refusal replaces a result, but not the
  // run's own error.
  if (auto refusal = python_exec::finish_guard_site(*site); refusal && result) {
    return std::unexpected(std::move(*refusal));
  }
  return result;
}

}  // namespace corvane::tools::cli
