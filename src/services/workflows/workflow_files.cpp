// Reading and writing workflow documents in YAML and JSON.
#include "services/workflows/workflow_files.hpp"

#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "common/yaml.hpp"

#include <fmt/format.h>

#include <limits>
#include <system_error>
#include <utility>

namespace corvane::workflows {

namespace fs = std::filesystem;

namespace {

// Turns workflow documents in YAML or JSON into records and back, and finds and loads them below a
// storage root. YAML is parsed into a node tree that the read functions walk from document to
// steps, adding positions to their errors; a step's run is rebuilt as ordered JSON and handed to
// the JSON reader, so both forms pick the run variant in one place. Loading goes from the checked
// ids to a path, then the file's bytes, a UTF-8 check, the parser for the extension and a digest.
// Failures travel upward as texts in std::expected.
constexpr std::string_view kRunEnum = "internally tagged enum WorkflowStepRun";

// ---- JSON form ------------------------------------------------------------

template <class T>
std::expected<T, std::string> read_variant_values(const json::Ordered& values);

template <>
std::expected<WorkflowStepRun::Cli, std::string> read_variant_values(const json::Ordered& values) {
  WorkflowStepRun::Cli cli;
  auto ok = json::RecordReader("variant WorkflowStepRun::Cli")
                .required("command", cli.command)
                .defaulted_non_null("args", cli.args)
                .optional("cwd", cli.cwd)
                .array_defaults()
                .read(values);
  if (!ok) return std::unexpected(ok.error());
  return cli;
}

template <>
std::expected<WorkflowStepRun::Python, std::string> read_variant_values(
    const json::Ordered& values) {
  WorkflowStepRun::Python py;
  auto ok = json::RecordReader("variant WorkflowStepRun::Python")
                .required("code", py.code)
                .optional("cwd", py.cwd)
                .array_defaults()
                .read(values);
  if (!ok) return std::unexpected(ok.error());
  return py;
}

// Reads the variant named by `kind` from `values` (the whole object, or the
// list after the kind).
std::expected<WorkflowStepRun, std::string> read_run_variant(const json::Ordered& kind,
                                                             const json::Ordered& values) {
  // Everything that is not "cli" is read as Python below, so this relies on read_variant answering
  // one of the two listed names; a further kind needs a branch of its own here.
  auto name = json::read_variant(kind, {"cli", "python"});
  if (!name) return std::unexpected(name.error());
  if (*name == "cli") {
    auto cli = read_variant_values<WorkflowStepRun::Cli>(values);
    if (!cli) return std::unexpected(cli.error());
    return WorkflowStepRun{std::move(*cli)};
  }
  auto py = read_variant_values<WorkflowStepRun::Python>(values);
  if (!py) return std::unexpected(py.error());
  return WorkflowStepRun{std::move(*py)};
}

// ---- YAML form: writing ---------------------------------------------------

// Writes a text as one scalar: a literal block when it holds a line feed,
// single-quoted when it would read back as something other than a text (or
// looks like a zero-padded number), else in libyaml's own choice of style.
void emit_text(yaml::Emitter& out, std::string_view s) {
  if (s.find('\n') != std::string_view::npos) {
    out.scalar(s, yaml::ScalarStyle::kLiteral);
  } else if (!yaml::resolve_plain(s).is_string() || yaml::is_zero_padded_digits(s)) {
    out.scalar(s, yaml::ScalarStyle::kSingleQuoted);
  } else {
    out.scalar(s, yaml::ScalarStyle::kAny);
  }
}

// Recurses through arrays and objects. Strings and keys go through emit_text, so a text such as
// "12" or "true" gets quotes, while real numbers and booleans are written plain and read back as
// what they were.
void emit_json(yaml::Emitter& out, const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      out.scalar("null", yaml::ScalarStyle::kPlain);
      return;
    case json::Value::value_t::boolean:
      out.scalar(v.get<bool>() ? "true" : "false", yaml::ScalarStyle::kPlain);
      return;
    // Unsigned numbers have a case of their own because values above 9223372036854775807 do not
    // fit int64_t.
    case json::Value::value_t::number_unsigned:
      out.scalar(fmt::format("{}", v.get<uint64_t>()), yaml::ScalarStyle::kPlain);
      return;
    case json::Value::value_t::number_integer:
      out.scalar(fmt::format("{}", v.get<int64_t>()), yaml::ScalarStyle::kPlain);
      return;
    case json::Value::value_t::number_float:
      out.scalar(yaml::format_float(v.get<double>()), yaml::ScalarStyle::kPlain);
      return;
    case json::Value::value_t::string:
      emit_text(out, v.get_ref<const std::string&>());
      return;
    case json::Value::value_t::array:
      out.begin_sequence(v.empty());
      for (const auto& item : v) emit_json(out, item);
      out.end_sequence();
      return;
    case json::Value::value_t::object:
      out.begin_mapping(v.empty());
      for (const auto& [key, item] : v.items()) {
        emit_text(out, key);
        emit_json(out, item);
      }
      out.end_mapping();
      return;
    // Left for the nlohmann types with no counterpart here, binary and discarded; they are written
    // as null.
    default:
      out.scalar("null", yaml::ScalarStyle::kPlain);
      return;
  }
}

void emit_texts(yaml::Emitter& out, const std::vector<std::string>& list) {
  out.begin_sequence(list.empty());
  for (const auto& s : list) emit_text(out, s);
  out.end_sequence();
}

// Writes the keys that read_step looks for. An unset label, ui or cwd leaves out its key instead
// of writing null, while both schemas and the run are written in any case.
void emit_step(yaml::Emitter& out, const WorkflowStep& step) {
  out.begin_mapping();
  emit_text(out, "tool");
  emit_text(out, step.tool);
  if (step.label) {
    emit_text(out, "label");
    emit_text(out, *step.label);
  }
  if (step.ui) {
    emit_text(out, "ui");
    emit_json(out, *step.ui);
  }
  emit_text(out, "input_schema");
  emit_json(out, step.input_schema);
  emit_text(out, "output_schema");
  emit_json(out, step.output_schema);
  emit_text(out, "run");
  out.begin_mapping();
  emit_text(out, "kind");
  emit_text(out, step.run.kind());
  // Both kinds may carry a `cwd`; it is picked up in either branch and written once, after the
  // fields that differ.
  std::optional<std::string> cwd;
  if (const auto* cli = step.run.cli()) {
    emit_text(out, "command");
    emit_text(out, cli->command);
    emit_text(out, "args");
    emit_texts(out, cli->args);
    cwd = cli->cwd;
  } else if (const auto* py = step.run.python()) {
    emit_text(out, "code");
    emit_text(out, py->code);
    cwd = py->cwd;
  }
  if (cwd) {
    emit_text(out, "cwd");
    emit_text(out, *cwd);
  }
  // Two mappings are open here: the first call closes the run, the second the step.
  out.end_mapping();
  out.end_mapping();
}

// ---- YAML form: reading ---------------------------------------------------

using yaml::Node;

std::unexpected<std::string> fault(std::string text, const Node& node) {
  return std::unexpected(text + yaml::at(node.mark));
}

// An empty plain value, "~", "null", "Null" or "NULL".
bool is_null(const Node& node) {
  return node.is_untagged_plain() && yaml::resolve_plain(node.text).is_null();
}

// The text of any scalar, unresolved.
std::expected<std::string, std::string> read_text(const Node& node) {
  if (!node.is_scalar()) return fault(json::invalid_type(yaml::describe(node), "a string"), node);
  // A plain `id: 12` therefore gives the text "12" and `id: true` gives "true", with no need for
  // quotes.
  return node.text;
}

// The null test has to come first, because read_text would answer a plain null as the text "null".
std::expected<std::optional<std::string>, std::string> read_optional_text(const Node& node) {
  if (is_null(node)) return std::optional<std::string>{};
  auto t = read_text(node);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

// Null and an empty sequence stay apart: null gives no list, `[]` gives a list with no items.
// Items are read by read_text, so a plain null among them is the text "null".
std::expected<std::optional<std::vector<std::string>>, std::string> read_optional_texts(
    const Node& node) {
  if (is_null(node)) return std::optional<std::vector<std::string>>{};
  if (!node.is_sequence()) {
    return fault(json::invalid_type(yaml::describe(node), "a sequence"), node);
  }
  std::vector<std::string> out;
  for (const auto& item : node.items) {
    auto t = read_text(*item);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

std::expected<uint32_t, std::string> read_u32(const Node& node) {
  if (!node.is_scalar()) return fault(json::invalid_type(yaml::describe(node), "u32"), node);
  const json::Value v =
      node.is_untagged_plain() ? yaml::resolve_plain(node.text) : json::Value(node.text);
  // nlohmann's is_number_integer also holds for unsigned numbers, so this test must stay ahead of
  // the one below, which is then left with the negative ones.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()) {
      return static_cast<uint32_t>(v.get<uint64_t>());
    }
    return fault(json::invalid_value(json::describe(v), "u32"), node);
  }
  if (v.is_number_integer()) return fault(json::invalid_value(json::describe(v), "u32"), node);
  return fault(json::invalid_type(json::describe(v), "u32"), node);
}

std::expected<json::Value, std::string> read_value(const Node& node) {
  return yaml::to_json(node);
}

// Null here means that the field is absent, not that a JSON null is stored in it.
std::expected<std::optional<json::Value>, std::string> read_optional_value(const Node& node) {
  if (is_null(node)) return std::optional<json::Value>{};
  auto v = yaml::to_json(node);
  if (!v) return std::unexpected(v.error());
  return std::optional<json::Value>(std::move(*v));
}

// Walks the keys of a record mapping in text order, refusing a declared key
// given twice; `read` takes the index of a declared key and its value.
template <class Read>
std::expected<std::vector<bool>, std::string> read_record(
    const Node& node, std::initializer_list<std::string_view> keys, Read read) {
  // The flags follow the order of `keys`, and so do the indexes given to `read`: a caller's switch
  // and its checks for missing fields depend on that order.
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, value] : node.entries) {
    if (!key->is_scalar()) {
      return fault(json::invalid_type(yaml::describe(*key), "field identifier"), *key);
    }
    size_t i = 0;
    for (auto k : keys) {
      if (k == key->text) break;
      ++i;
    }
    // Unknown keys are passed over without reading their values, even when repeated.
    if (i == keys.size()) continue;
    if (seen[i]) return fault(json::duplicate_field(key->text), *key);
    seen[i] = true;
    if (auto r = read(i, *value); !r) return std::unexpected(r.error());
  }
  return seen;
}

// Moves a successful result into `out` and answers only success or the error. Fields of different
// types can thus share the one result type that read_record expects from `read`. On failure `out`
// keeps what it held.
template <class T>
std::expected<void, std::string> store(std::expected<T, std::string> r, T& out) {
  if (!r) return std::unexpected(std::move(r.error()));
  out = std::move(*r);
  return {};
}

std::expected<WorkflowStepRun, std::string> read_run(const Node& node) {
  if (!node.is_mapping()) return fault(json::invalid_type(yaml::describe(node), kRunEnum), node);
  // Every value resolved as in a JSON value, the kind taken as its text; the
  // JSON reader then picks the variant. Repeated keys are kept for it to
  // refuse.
  json::Ordered values = json::Ordered::object();
  // nlohmann's ordered object is a vector of pairs underneath, but its own insertion ignores a key
  // that is already there. Appending through the vector keeps both entries, which
  // WorkflowStepRun::read_json needs to notice a second "kind".
  auto& members = static_cast<std::vector<std::pair<const std::string, json::Ordered>>&>(
      values.get_ref<json::Ordered::object_t&>());
  for (const auto& [key, value] : node.entries) {
    if (!key->is_scalar()) {
      return fault(json::invalid_type(yaml::describe(*key), "field identifier"), *key);
    }
    json::Value v;
    if (key->text == "kind" && value->is_scalar()) {
      v = value->text;
    } else {
      // Unlike the text fields of a step, a plain `command: 12` becomes a number here, because
      // only the kind skips resolving.
      auto r = yaml::to_json(*value);
      if (!r) return std::unexpected(r.error());
      v = std::move(*r);
    }
    members.emplace_back(key->text, json::to_document(v));
  }
  auto run = WorkflowStepRun::read_json(values);
  // The JSON reader knows nothing of positions, so its errors get the place of the whole run
  // mapping.
  if (!run) return fault(run.error(), node);
  return run;
}

std::expected<WorkflowStep, std::string> read_step(const Node& node) {
  if (!node.is_mapping()) {
    return fault(json::invalid_type(yaml::describe(node), "struct WorkflowStep"), node);
  }
  WorkflowStep step;
  // The case numbers below are positions in this key list, with `run`, index 5, taken by the
  // default branch. A new key has to be added to the list, to the switch and, if required, to the
  // checks after them.
  auto seen = read_record(node, {"tool", "label", "ui", "input_schema", "output_schema", "run"},
                          [&](size_t i, const Node& v) -> std::expected<void, std::string> {
                            switch (i) {
                              case 0:
                                return store(read_text(v), step.tool);
                              case 1:
                                return store(read_optional_text(v), step.label);
                              case 2:
                                return store(read_optional_value(v), step.ui);
                              case 3:
                                return store(read_value(v), step.input_schema);
                              case 4:
                                return store(read_value(v), step.output_schema);
                              default:
                                return store(read_run(v), step.run);
                            }
                          });
  if (!seen) return std::unexpected(seen.error());
  // Only `tool` and `run` must be there; the other fields keep what a new WorkflowStep holds.
  if (!(*seen)[0]) return fault(json::missing_field("tool"), node);
  if (!(*seen)[5]) return fault(json::missing_field("run"), node);
  return step;
}

std::expected<std::vector<WorkflowStep>, std::string> read_steps(const Node& node) {
  // `steps:` with nothing after it counts as an empty list. A written `null` or `~` has a text of
  // its own, so it falls to the sequence test and is refused.
  if (node.is_untagged_plain() && node.text.empty()) return std::vector<WorkflowStep>{};
  if (!node.is_sequence()) {
    return fault(json::invalid_type(yaml::describe(node), "a sequence"), node);
  }
  std::vector<WorkflowStep> steps;
  for (const auto& item : node.items) {
    auto step = read_step(*item);
    if (!step) return std::unexpected(step.error());
    steps.push_back(std::move(*step));
  }
  return steps;
}

std::expected<WorkflowDocument, std::string> read_document(const Node& node) {
  // An empty document is an empty mapping, refused below for its `id`.
  const bool empty = node.is_untagged_plain() && node.text.empty();
  if (!empty && !node.is_mapping()) {
    return fault(json::invalid_type(yaml::describe(node), "struct WorkflowDocument"), node);
  }
  WorkflowDocument doc;
  // `steps` has index 6 and takes the default branch; the checks below use 1 for `id` and 6 for
  // `steps`.
  auto seen =
      read_record(node, {"schema_version", "id", "label", "description", "tags", "ui", "steps"},
                  [&](size_t i, const Node& v) -> std::expected<void, std::string> {
                    switch (i) {
                      case 0:
                        return store(read_u32(v), doc.schema_version);
                      case 1:
                        return store(read_text(v), doc.id);
                      case 2:
                        return store(read_optional_text(v), doc.label);
                      case 3:
                        return store(read_optional_text(v), doc.description);
                      case 4:
                        return store(read_optional_texts(v), doc.tags);
                      case 5:
                        return store(read_optional_value(v), doc.ui);
                      default:
                        return store(read_steps(v), doc.steps);
                    }
                  });
  if (!seen) return std::unexpected(seen.error());
  if (!(*seen)[1]) return fault(json::missing_field("id"), node);
  if (!(*seen)[6]) return fault(json::missing_field("steps"), node);
  return doc;
}

bool path_exists(const fs::path& p) {
  // This form of exists does not throw; a path that cannot be examined counts as not there.
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

}  // namespace

// ---- Records --------------------------------------------------------------

std::string_view WorkflowStepRun::kind() const {
  // Holds as long as there are just two variants: whatever is not Cli is named "python".
  return cli() != nullptr ? "cli" : "python";
}

// Accepts two shapes: an object with a "kind" key, or a list that starts with the kind. ["cli",
// "ls", ["-l"]] is split into the kind "cli" and the values ["ls", ["-l"]]; an empty list has no
// kind and is refused.
std::expected<WorkflowStepRun, std::string> WorkflowStepRun::read_json(const json::Ordered& j) {
  if (j.is_object()) {
    const json::Ordered* kind = nullptr;
    // Goes through the pairs instead of using find, which would stop at the first "kind" and miss
    // a second one.
    for (const auto& [key, value] : j.get_ref<const json::Ordered::object_t&>()) {
      if (key != "kind") continue;
      if (kind != nullptr) return std::unexpected(json::duplicate_field("kind"));
      kind = &value;
    }
    if (kind == nullptr) return std::unexpected(json::missing_field("kind"));
    return read_run_variant(*kind, j);
  }
  if (j.is_array()) {
    if (j.empty()) return std::unexpected(json::invalid_length(0, kRunEnum));
    json::Ordered rest = json::Ordered::array();
    for (size_t i = 1; i < j.size(); ++i) rest.push_back(j[i]);
    return read_run_variant(j[0], rest);
  }
  return std::unexpected(json::invalid_type(json::describe(j), kRunEnum));
}

// `tool` and `run` are required here as in read_step, so a step must carry both in either form.
std::expected<WorkflowStep, std::string> WorkflowStep::read_json(const json::Ordered& j) {
  WorkflowStep s;
  auto ok = json::RecordReader("WorkflowStep")
                .required("tool", s.tool)
                .optional("label", s.label)
                .optional("ui", s.ui)
                .defaulted_non_null("input_schema", s.input_schema)
                .defaulted_non_null("output_schema", s.output_schema)
                .required("run", s.run)
                .array_defaults()
                .read(j);
  if (!ok) return std::unexpected(ok.error());
  return s;
}

// Has to be kept in step with read_document and the two writers: a field known to only one form is
// lost when a document is read in one and written in the other.
std::expected<WorkflowDocument, std::string> WorkflowDocument::read_json(const json::Ordered& j) {
  WorkflowDocument d;
  auto ok = json::RecordReader("WorkflowDocument")
                .defaulted_non_null("schema_version", d.schema_version)
                .required("id", d.id)
                .optional("label", d.label)
                .optional("description", d.description)
                .optional("tags", d.tags)
                .optional("ui", d.ui)
                .required("steps", d.steps)
                .array_defaults()
                .read(j);
  if (!ok) return std::unexpected(ok.error());
  return d;
}

// Mirrors the object shape that read_json accepts: the kind, the fields of that variant, and `cwd`
// only when it is set.
json::Value to_json(const WorkflowStepRun& run) {
  json::Value out = json::Value::object();
  out["kind"] = std::string(run.kind());
  std::optional<std::string> cwd;
  if (const auto* cli = run.cli()) {
    out["command"] = cli->command;
    out["args"] = cli->args;
    cwd = cli->cwd;
  } else if (const auto* py = run.python()) {
    out["code"] = py->code;
    cwd = py->cwd;
  }
  if (cwd) out["cwd"] = *cwd;
  return out;
}

json::Value to_json(const WorkflowStep& step) {
  json::Value out = json::Value::object();
  out["tool"] = step.tool;
  // Unset optional fields leave no key behind, rather than a null. The order of these lines does
  // not show in the result, since json::Value sorts its keys; in the YAML writer the order of
  // calls is the order in the text.
  if (step.label) out["label"] = *step.label;
  if (step.ui) out["ui"] = *step.ui;
  out["input_schema"] = step.input_schema;
  out["output_schema"] = step.output_schema;
  out["run"] = to_json(step.run);
  return out;
}

json::Value to_json(const std::vector<WorkflowStep>& steps) {
  json::Value out = json::Value::array();
  for (const auto& s : steps) out.push_back(to_json(s));
  return out;
}

json::Value to_json(const WorkflowDocument& doc) {
  json::Value out = json::Value::object();
  out["schema_version"] = doc.schema_version;
  out["id"] = doc.id;
  if (doc.label) out["label"] = *doc.label;
  if (doc.description) out["description"] = *doc.description;
  if (doc.tags) out["tags"] = *doc.tags;
  if (doc.ui) out["ui"] = *doc.ui;
  // Becomes an array even when there are no steps, so the required key is present when the result
  // is read again.
  out["steps"] = to_json(doc.steps);
  return out;
}

std::expected<std::string, std::string> workflow_document_to_yaml(const WorkflowDocument& doc) {
  yaml::Emitter out;
  out.begin_mapping();
  emit_text(out, "schema_version");
  // Written plain and not by emit_text, which would quote the digits as a text; read_u32 refuses a
  // quoted number.
  out.scalar(fmt::format("{}", doc.schema_version), yaml::ScalarStyle::kPlain);
  emit_text(out, "id");
  emit_text(out, doc.id);
  if (doc.label) {
    emit_text(out, "label");
    emit_text(out, *doc.label);
  }
  if (doc.description) {
    emit_text(out, "description");
    emit_text(out, *doc.description);
  }
  if (doc.tags) {
    emit_text(out, "tags");
    emit_texts(out, *doc.tags);
  }
  if (doc.ui) {
    emit_text(out, "ui");
    emit_json(out, *doc.ui);
  }
  emit_text(out, "steps");
  out.begin_sequence(doc.steps.empty());
  for (const auto& step : doc.steps) emit_step(out, step);
  out.end_sequence();
  out.end_mapping();
  return out.finish();
}

std::expected<WorkflowDocument, std::string> workflow_document_from_yaml(std::string_view text) {
  auto root = yaml::parse_one(text);
  if (!root) return std::unexpected(root.error());
  // The records hold copies of the node texts, so nothing in them refers to the tree after the
  // return.
  return read_document(**root);
}

std::expected<WorkflowDocument, std::string> workflow_document_from_json(std::string_view text) {
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return WorkflowDocument::read_json(*doc);
}

std::expected<std::vector<WorkflowStep>, std::string> workflow_steps_from_json(
    const json::Ordered& j) {
  return json::decode<std::vector<WorkflowStep>>(j);
}

// ---- Paths ----------------------------------------------------------------

std::expected<std::string, std::string> sanitize_workflow_id(std::string_view workflow_id) {
  const std::string_view id = text::trim(workflow_id);
  if (id.empty()) return std::unexpected("workflow id is empty");
  // Separators and ".." are refused, while other characters outside letters, digits and "-" are
  // replaced below: "my flow.v2" gives "my_flow_v2".
  if (id.find_first_of("/\\") != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return std::unexpected("invalid workflow id");
  }
  std::string stem;
  for (unsigned char c : id) {
    // One "_" per character: continuation bytes of a multi-byte character
    // add nothing.
    if ((c & 0xC0) == 0x80) continue;
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    stem.push_back(keep ? static_cast<char>(c) : '_');
  }
  return stem;
}

// The session id becomes a folder name unchanged, unlike a workflow id, so an unfit one is refused
// and not rewritten. Nothing on disk is looked at or created here.
std::expected<fs::path, std::string> session_workflows_dir(const fs::path& storage_root,
                                                           std::string_view session_id) {
  if (session_id.empty() || session_id.find_first_of("/\\") != std::string_view::npos ||
      session_id.find("..") != std::string_view::npos) {
    return std::unexpected("invalid session id");
  }
  return storage_root / "workflows" / fs::path(std::string(session_id));
}

namespace {

// Both ids are checked before a path is put together. A stem holds no dot, so the extension added
// here is the only one, and load_stored_workflow can choose the parser by it.
std::expected<fs::path, std::string> workflow_path(const fs::path& storage_root,
                                                   std::string_view session_id,
                                                   std::string_view workflow_id,
                                                   std::string_view extension) {
  auto stem = sanitize_workflow_id(workflow_id);
  if (!stem) return std::unexpected(stem.error());
  auto dir = session_workflows_dir(storage_root, session_id);
  if (!dir) return std::unexpected(dir.error());
  return *dir / (*stem + std::string(extension));
}

}  // namespace

std::expected<fs::path, std::string> workflow_yaml_path(const fs::path& storage_root,
                                                        std::string_view session_id,
                                                        std::string_view workflow_id) {
  return workflow_path(storage_root, session_id, workflow_id, ".yaml");
}

std::expected<fs::path, std::string> workflow_json_path(const fs::path& storage_root,
                                                        std::string_view session_id,
                                                        std::string_view workflow_id) {
  return workflow_path(storage_root, session_id, workflow_id, ".json");
}

// An error in either id comes back before the disk is touched. When both files exist the YAML one
// wins, and the JSON one is not looked for.
std::expected<fs::path, std::string> resolve_workflow_read_path(const fs::path& storage_root,
                                                                std::string_view session_id,
                                                                std::string_view workflow_id) {
  auto yaml_path = workflow_yaml_path(storage_root, session_id, workflow_id);
  if (!yaml_path) return yaml_path;
  auto json_path = workflow_json_path(storage_root, session_id, workflow_id);
  if (!json_path) return json_path;
  if (path_exists(*yaml_path)) return yaml_path;
  if (path_exists(*json_path)) return json_path;
  return std::unexpected(fmt::format("workflow not found: expected {} or {}",
                                     text::lossy_utf8(yaml_path->native()),
                                     text::lossy_utf8(json_path->native())));
}

std::expected<StoredWorkflow, std::string> load_stored_workflow(const fs::path& storage_root,
                                                                std::string_view session_id,
                                                                std::string_view workflow_id) {
  auto path = resolve_workflow_read_path(storage_root, session_id, workflow_id);
  if (!path) return std::unexpected(path.error());
  const std::string shown = text::lossy_utf8(path->native());
  auto content = files::read(*path);
  if (!content) return std::unexpected(fmt::format("read workflow {}: {}", shown, content.error()));
  // Checked before parsing, so both parsers get valid UTF-8 and the error can name the file.
  if (!text::is_valid_utf8(*content)) {
    return std::unexpected(
        fmt::format("read workflow {}: stream did not contain valid UTF-8", shown));
  }
  const auto ext = path->extension();
  auto doc = ext == ".yaml" || ext == ".yml" ? workflow_document_from_yaml(*content)
                                             : workflow_document_from_json(*content);
  if (!doc) return std::unexpected(fmt::format("parse workflow {}: {}", shown, doc.error()));
  // The digest covers the bytes as read, not the parsed document, so a changed YAML comment gives
  // another digest although the records are equal. Both come from one read and therefore belong
  // together.
  return StoredWorkflow{.doc = std::move(*doc), .digest = digest::sha256_hex(*content)};
}

// For callers that need no digest; the checks and errors are those of load_stored_workflow.
std::expected<WorkflowDocument, std::string> load_workflow_document(const fs::path& storage_root,
                                                                    std::string_view session_id,
                                                                    std::string_view workflow_id) {
  auto stored = load_stored_workflow(storage_root, session_id, workflow_id);
  if (!stored) return std::unexpected(stored.error());
  return std::move(stored->doc);
}

// Loads the file anew and answers its document only when the digest equals `shown_digest`,
// compared as exact text. The document returned is the one whose bytes were compared, because
// load_stored_workflow takes both from a single read.
std::expected<WorkflowDocument, std::string> load_shown_workflow(const fs::path& storage_root,
                                                                 std::string_view session_id,
                                                                 std::string_view workflow_id,
                                                                 std::string_view shown_digest) {
  auto stored = load_stored_workflow(storage_root, session_id, workflow_id);
  if (!stored) return std::unexpected(stored.error());
  if (shown_digest != stored->digest) {
    return std::unexpected(std::string(kWorkflowChanged));
  }
  return std::move(stored->doc);
}

}  // namespace corvane::workflows
