// The records of the model catalog.
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// The records of the model catalog, as the catalog service sends them (either
// key spelling) and as the interface receives them (camelCase).

// The one-click action of a tool.
struct DefaultAction {
  std::vector<std::string> args_template;
  std::optional<std::string> output_extension;
  std::optional<std::string> output_format;

  friend bool operator==(const DefaultAction&, const DefaultAction&) = default;
};

// How an entry is found, started and run. Every field is optional.
struct Executor {
  std::optional<std::string> run_via;
  std::optional<std::string> binary_name;
  std::vector<std::string> detect_binary_names;
  std::vector<std::string> detect_args;
  std::optional<std::string> install_hint;
  std::optional<std::string> runtime_tool_id;
  std::vector<std::string> args_template;
  std::optional<std::string> output_format;
  std::optional<DefaultAction> default_action;
  std::optional<std::string> python_module;
  std::optional<std::string> validate_import;
  std::optional<std::string> env_name;
  bool requires_wav_input = false;
  std::optional<std::string> conversion_tool_id;
  std::vector<std::string> companion_model_ids;
  std::map<std::string, std::string> error_hints;

  friend bool operator==(const Executor&, const Executor&) = default;
};

// One installable variant of an entry.
struct ModelQuant {
  std::string quant_id;
  std::string label;
  std::string file_name;
  double file_size_gb = 0;
  std::string download_url;
  std::string format;
  bool apple_silicon_only = false;
  std::optional<std::string> pip_python_module;

  friend bool operator==(const ModelQuant&, const ModelQuant&) = default;
};

// One catalog record: a model or a command-line tool.
struct ModelEntry {
  std::string model_id;
  std::string model_name;
  std::string kind = "model";
  std::optional<std::string> sub_title;
  std::string category;
  std::string developer;
  std::string description;
  std::vector<std::string> use_cases;
  std::vector<std::string> target_users;
  std::string hf_repo;
  std::string license;
  std::vector<std::string> tags;
  uint32_t min_ram_gb = 0;
  uint32_t recommended_ram_gb = 0;
  bool apple_silicon_optimized = false;
  std::optional<Executor> executor;
  std::vector<ModelQuant> quants;
  std::optional<std::string> latest_version;
  std::optional<std::string> official_url;
  std::vector<std::string> support_file_formats;

  friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

// The detection result of one catalog tool.
struct ToolStatus {
  std::string model_id;
  std::optional<std::string> binary_name;
  std::optional<std::string> global_path;
  std::optional<std::string> local_path;
  bool available = false;
  std::optional<std::string> source;  // "global", "local" or none
  std::optional<std::string> install_hint;

  friend bool operator==(const ToolStatus&, const ToolStatus&) = default;
};

// The kind of an entry that gives neither `kind` nor `type`.
std::string default_catalog_kind();

// Reads one catalog element (an object with either key spelling, or an array
// of the values in field order). The error is the reader's reason text.
std::expected<ModelEntry, std::string> read_model_entry(const json::Ordered& value);

// The camelCase JSON form of a record (every field present, absent ones null).
json::Value write_model_entry(const ModelEntry& entry);
json::Value write_model_quant(const ModelQuant& quant);
json::Value write_executor(const Executor& executor);
json::Value write_tool_status(const ToolStatus& status);

// The first entry with that model id (compared exactly), or null.
const ModelEntry* find_catalog_entry(const std::vector<ModelEntry>& catalog,
                                     std::string_view model_id);

// A name taken from the catalog or a command argument that becomes one path
// component: refused when empty, ".", ".." or holding "/", "\" or NUL.
std::expected<void, std::string> check_path_component(std::string_view what, std::string_view name);
// The same test as a yes or no, for names that are skipped rather than refused.
bool is_path_component(std::string_view name);

}  // namespace corvane::models
