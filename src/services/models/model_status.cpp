// Whether catalog models are usable, for the chat side.
#include "services/models/model_status.hpp"

#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace corvane::models {

// Needs the catalog, the tool probe and the install records; if one of them fails, the whole check
// fails instead of answering "not installed".
std::expected<json::Value, std::string> check_tool_status(std::string_view model_id) {
  auto catalog = fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  const ModelEntry* entry = find_catalog_entry(*catalog, model_id);
  if (!entry) {
    return std::unexpected(fmt::format("Model '{}' not found in catalog", model_id));
  }
  auto statuses = detect_tools_status();
  if (!statuses) return std::unexpected(statuses.error());
  auto records = list_installed();
  if (!records) return std::unexpected(records.error());

  // Every install record of the model is tried; the tool status only as a fallback.
  bool installed = std::ranges::any_of(*records, [&](const InstalledModelMeta& record) {
    // A record alone is not enough: its path must still exist, so a model deleted by hand is no
    // longer reported as installed.
    return record.model_id == model_id && install_meta_path_exists(record);
  });
  if (!installed) {
    // Covers programs that are available without a usable install record. An id the probe does not
    // list stays not installed.
    auto status = std::ranges::find(*statuses, model_id, &ToolStatus::model_id);
    installed = status != statuses->end() && status->available;
  }

  // "category" and "domain" carry the same catalog value under two keys.
  json::Value answer = {{"modelId", std::string(model_id)},
                        {"installed", installed},
                        {"category", entry->category},
                        {"domain", entry->category},
                        {"kind", entry->kind}};
  // The hint and the quants are added only below, so an installed entry never carries them.
  if (installed) return answer;
  if (entry->executor && entry->executor->install_hint) {
    answer["installHint"] = *entry->executor->install_hint;
  }
  // An entry without quants leaves the key out instead of giving an empty array.
  if (!entry->quants.empty()) {
    json::Value quants = json::Value::array();
    for (const auto& quant : entry->quants) {
      quants.push_back({{"downloadUrl", quant.download_url},
                        {"fileName", quant.file_name},
                        {"fileSizeGb", quant.file_size_gb},
                        {"label", quant.label},
                        {"quantId", quant.quant_id}});
    }
    answer["quants"] = std::move(quants);
  }
  return answer;
}

// Joins two sources without consulting the catalog, so an id with an install record need not be in
// the catalog to be listed.
std::expected<std::vector<std::string>, std::string> chat_available_catalog_ids() {
  auto records = list_installed();
  if (!records) return std::unexpected(records.error());
  auto statuses = detect_tools_status();
  if (!statuses) return std::unexpected(statuses.error());
  // std::string orders by unsigned byte value.
  std::set<std::string> ids;
  // The set removes repeats: a model with two quants, or one that is also an available tool, gives
  // one id.
  for (const auto& record : *records) {
    if (install_meta_path_exists(record)) ids.insert(record.model_id);
  }
  for (const auto& status : *statuses) {
    if (status.available) ids.insert(status.model_id);
  }
  return std::vector<std::string>(ids.begin(), ids.end());
}

// The id is ignored, and callers get an empty array rather than null.
json::Value install_options(std::string_view) {
  return json::Value::array();
}

}  // namespace corvane::models
