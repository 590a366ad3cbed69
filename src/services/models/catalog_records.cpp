// Reading and writing the model catalog's records.
#include "services/models/catalog_records.hpp"

#include "common/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::json {

// The nested records read through the generic decoders (optional, lists), so
// an executor or a variant that does not read refuses the whole entry. The
// array form lets trailing fields take their defaults.

template <>
struct Decoder<models::DefaultAction> {
  template <JsonType J>
  static std::expected<models::DefaultAction, std::string> decode(const J& j) {
    // The reader fills this local through references to its fields. When reading fails, the
    // half-filled record is dropped and only the reason is returned.
    models::DefaultAction a;
    // Each `alias` belongs to the field named just before it. The order of the fields is also the
    // order of the array form, so moving one changes how arrays are read: [["-i"], "wav"] gives
    // args_template {"-i"} and output_extension "wav", and leaves output_format absent.
    auto r = RecordReader("DefaultAction")
                 .defaulted_non_null("argsTemplate", a.args_template)
                 .alias("args_template")
                 .optional("outputExtension", a.output_extension)
                 .alias("output_extension")
                 .optional("outputFormat", a.output_format)
                 .alias("output_format")
                 .array_defaults()
                 .read(j);
    if (!r) return std::unexpected(r.error());
    return a;
  }
};

// No field is required here, so an empty object reads as an Executor with empty lists and
// requires_wav_input false. The specializations stand in order of use, DefaultAction before
// Executor and both Executor and ModelQuant before ModelEntry, because a specialization must be
// declared before anything instantiates it.
template <>
struct Decoder<models::Executor> {
  template <JsonType J>
  static std::expected<models::Executor, std::string> decode(const J& j) {
    models::Executor e;
    // The default action answers to three keys: its camelCase name, the snake_case one and
    // "quick-run". A new field put in the middle of this chain shifts every later position of the
    // array form.
    auto r = RecordReader("Executor")
                 .optional("runVia", e.run_via)
                 .alias("run_via")
                 .optional("binaryName", e.binary_name)
                 .alias("binary_name")
                 .defaulted_non_null("detectBinaryNames", e.detect_binary_names)
                 .alias("detect_binary_names")
                 .defaulted_non_null("detectArgs", e.detect_args)
                 .alias("detect_args")
                 .optional("installHint", e.install_hint)
                 .alias("install_hint")
                 .optional("runtimeToolId", e.runtime_tool_id)
                 .alias("runtime_tool_id")
                 .defaulted_non_null("argsTemplate", e.args_template)
                 .alias("args_template")
                 .optional("outputFormat", e.output_format)
                 .alias("output_format")
                 .optional("defaultAction", e.default_action)
                 .alias("default_action")
                 .alias("quick-run")
                 .optional("pythonModule", e.python_module)
                 .alias("python_module")
                 .optional("validateImport", e.validate_import)
                 .alias("validate_import")
                 .optional("envName", e.env_name)
                 .alias("env_name")
                 .defaulted_non_null("requiresWavInput", e.requires_wav_input)
                 .alias("requires_wav_input")
                 .optional("conversionToolId", e.conversion_tool_id)
                 .alias("conversion_tool_id")
                 .defaulted_non_null("companionModelIds", e.companion_model_ids)
                 .alias("companion_model_ids")
                 .defaulted_non_null("errorHints", e.error_hints)
                 .alias("error_hints")
                 .array_defaults()
                 .read(j);
    if (!r) return std::unexpected(r.error());
    return e;
  }
};

// Six fields are required, so a variant lacking its file name, for example, is refused, and with
// it the entry that holds it. The size read here is more than display data: unpacked_size_limit in
// downloads.cpp derives from it how much an archive may unpack to.
template <>
struct Decoder<models::ModelQuant> {
  template <JsonType J>
  static std::expected<models::ModelQuant, std::string> decode(const J& j) {
    models::ModelQuant q;
    auto r = RecordReader("ModelQuant")
                 .required("quantId", q.quant_id)
                 .alias("quant_id")
                 .required("label", q.label)
                 .required("fileName", q.file_name)
                 .alias("file_name")
                 .required("fileSizeGb", q.file_size_gb)
                 .alias("file_size_gb")
                 .required("downloadUrl", q.download_url)
                 .alias("download_url")
                 .required("format", q.format)
                 .defaulted_non_null("appleSiliconOnly", q.apple_silicon_only)
                 .optional("pipPythonModule", q.pip_python_module)
                 .alias("pip_python_module")
                 .array_defaults()
                 .read(j);
    if (!r) return std::unexpected(r.error());
    return q;
  }
};

template <>
struct Decoder<models::ModelEntry> {
  template <JsonType J>
  static std::expected<models::ModelEntry, std::string> decode(const J& j) {
    models::ModelEntry m;
    // Set before reading, so that an entry with neither `kind` nor `type` keeps this value. The
    // kind matters later, because an install takes it from the entry to choose the folder.
    m.kind = models::default_catalog_kind();
    // `executor` may be absent but `quants` must be given. Both go through the decoders above, and
    // an error in either one ends up in `r` as the reason for the whole entry.
    auto r = RecordReader("ModelEntry")
                 .required("modelId", m.model_id)
                 .alias("model_id")
                 .required("modelName", m.model_name)
                 .alias("model_name")
                 .defaulted_non_null("kind", m.kind)
                 .alias("type")
                 .optional("subTitle", m.sub_title)
                 .alias("sub_title")
                 .required("category", m.category)
                 .required("developer", m.developer)
                 .required("description", m.description)
                 .defaulted_non_null("useCases", m.use_cases)
                 .alias("use_cases")
                 .defaulted_non_null("targetUsers", m.target_users)
                 .alias("target_users")
                 .required("hfRepo", m.hf_repo)
                 .alias("hf_repo")
                 .required("license", m.license)
                 .defaulted_non_null("tags", m.tags)
                 .required("minRamGb", m.min_ram_gb)
                 .alias("min_ram_gb")
                 .required("recommendedRamGb", m.recommended_ram_gb)
                 .alias("recommended_ram_gb")
                 .required("appleSiliconOptimized", m.apple_silicon_optimized)
                 .alias("apple_silicon_optimized")
                 .optional("executor", m.executor)
                 .required("quants", m.quants)
                 .optional("latestVersion", m.latest_version)
                 .alias("latest_version")
                 .optional("officialUrl", m.official_url)
                 .alias("official_url")
                 .defaulted_non_null("supportFileFormats", m.support_file_formats)
                 .alias("support_file_formats")
                 .array_defaults()
                 .read(j);
    // fetch_catalog ignores this reason and leaves the element out, so one bad record does not
    // cost the rest of the catalog.
    if (!r) return std::unexpected(r.error());
    return m;
  }
};

}  // namespace corvane::json

namespace corvane::models {

namespace {

// An absent text is written as null, so the key is still there for the reader. Both branches name
// json::Value because the conditional needs one common type.
json::Value text_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

json::Value write_default_action(const DefaultAction& a) {
  return json::Value{
      {"argsTemplate", a.args_template},
      {"outputExtension", text_or_null(a.output_extension)},
      {"outputFormat", text_or_null(a.output_format)},
  };
}

}  // namespace

// ModelEntry::kind has the same text as its initializer, so the two have to change together.
std::string default_catalog_kind() {
  return "model";
}

std::expected<ModelEntry, std::string> read_model_entry(const json::Ordered& value) {
  return json::decode<ModelEntry>(value);
}

// The keys written are the main names of Decoder<Executor>, never its aliases, so data that came
// in with snake_case keys leaves in camelCase. A field added to the struct has to be added both
// here and in the decoder.
json::Value write_executor(const Executor& e) {
  return json::Value{
      {"runVia", text_or_null(e.run_via)},
      {"binaryName", text_or_null(e.binary_name)},
      {"detectBinaryNames", e.detect_binary_names},
      {"detectArgs", e.detect_args},
      {"installHint", text_or_null(e.install_hint)},
      {"runtimeToolId", text_or_null(e.runtime_tool_id)},
      {"argsTemplate", e.args_template},
      {"outputFormat", text_or_null(e.output_format)},
      {"defaultAction",
       e.default_action ? write_default_action(*e.default_action) : json::Value(nullptr)},
      {"pythonModule", text_or_null(e.python_module)},
      {"validateImport", text_or_null(e.validate_import)},
      {"envName", text_or_null(e.env_name)},
      {"requiresWavInput", e.requires_wav_input},
      {"conversionToolId", text_or_null(e.conversion_tool_id)},
      {"companionModelIds", e.companion_model_ids},
      // An explicit object, so an empty map is written as {} and not as null.
      {"errorHints",
       json::Value(json::Value::object_t(e.error_hints.begin(), e.error_hints.end()))},
  };
}

json::Value write_model_quant(const ModelQuant& q) {
  return json::Value{
      {"quantId", q.quant_id},
      {"label", q.label},
      {"fileName", q.file_name},
      {"fileSizeGb", q.file_size_gb},
      {"downloadUrl", q.download_url},
      {"format", q.format},
      {"appleSiliconOnly", q.apple_silicon_only},
      {"pipPythonModule", text_or_null(q.pip_python_module)},
  };
}

json::Value write_model_entry(const ModelEntry& m) {
  // Created as an array up front, because a default Value is null and the loop does not run for an
  // entry without variants. Such an entry is written with [] and not with null.
  json::Value quants = json::Value::array();
  for (const auto& q : m.quants) quants.push_back(write_model_quant(q));
  // The executor is null when the entry has none. One that is present but empty is written as a
  // full object, so the two cases stay distinct.
  return json::Value{
      {"modelId", m.model_id},
      {"modelName", m.model_name},
      {"kind", m.kind},
      {"subTitle", text_or_null(m.sub_title)},
      {"category", m.category},
      {"developer", m.developer},
      {"description", m.description},
      {"useCases", m.use_cases},
      {"targetUsers", m.target_users},
      {"hfRepo", m.hf_repo},
      {"license", m.license},
      {"tags", m.tags},
      {"minRamGb", m.min_ram_gb},
      {"recommendedRamGb", m.recommended_ram_gb},
      {"appleSiliconOptimized", m.apple_silicon_optimized},
      {"executor", m.executor ? write_executor(*m.executor) : json::Value(nullptr)},
      {"quants", std::move(quants)},
      {"latestVersion", text_or_null(m.latest_version)},
      {"officialUrl", text_or_null(m.official_url)},
      {"supportFileFormats", m.support_file_formats},
  };
}

json::Value write_tool_status(const ToolStatus& s) {
  return json::Value{
      {"modelId", s.model_id},
      {"binaryName", text_or_null(s.binary_name)},
      {"globalPath", text_or_null(s.global_path)},
      {"localPath", text_or_null(s.local_path)},
      {"available", s.available},
      {"source", text_or_null(s.source)},
      {"installHint", text_or_null(s.install_hint)},
  };
}

std::expected<void, std::string> check_path_component(std::string_view what,
                                                      std::string_view name) {
  // The explicit length 3 keeps the NUL in the set of refused characters; built from the bare
  // literal, the view would end before it. "model.bin" and ".hidden" pass, while "..", "a/b" and
  // an empty name are refused.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    // `what` only labels the message: the field "fileName" with the value "a/b" gives "invalid
    // fileName: `a/b`".
    return std::unexpected(fmt::format("invalid {}: `{}`", what, name));
  }
  return {};
}

bool is_path_component(std::string_view name) {
  // The label "name" never shows, since the error text is thrown away. Sharing the one check keeps
  // skipping and refusing in agreement.
  return check_path_component("name", name).has_value();
}

const ModelEntry* find_catalog_entry(const std::vector<ModelEntry>& catalog,
                                     std::string_view model_id) {
  // A linear search that does not need the catalog to be sorted. The pointer returned leads into
  // the caller's vector, so it is valid only while that vector lives and is not changed; `place`
  // in downloads.cpp copies the entry for this reason.
  auto it = std::ranges::find(catalog, model_id, &ModelEntry::model_id);
  return it == catalog.end() ? nullptr : &*it;
}

}  // namespace corvane::models
