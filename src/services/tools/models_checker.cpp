// Which catalog models or tools are missing, and how to install them.
#include "services/tools/models_checker.hpp"

#include "common/json_reader.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/model_store.hpp"
#include "services/models/tool_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace corvane::tools::models_checker {

namespace {

json::Value quant_json(const models::ModelQuant& quant) {
  return {{"download_url", quant.download_url},
          {"file_name", quant.file_name},
          {"file_size_gb", quant.file_size_gb},
          {"label", quant.label},
          {"quant_id", quant.quant_id}};
}

// The text after `prefix`, trimmed, when `url` begins with it.
std::optional<std::string_view> after(std::string_view url, std::string_view prefix) {
  if (!url.starts_with(prefix)) return std::nullopt;
  return text::trim(url.substr(prefix.size()));
}

}  // namespace

std::expected<ModelsCheckerInput, std::string> ModelsCheckerInput::read(const json::Value& input) {
  ModelsCheckerInput in;
  auto ok =
      json::RecordReader("ModelsCheckerInput").required("model_ids", in.model_ids).read(input);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

std::optional<json::Value> install_action_json(const models::ModelEntry& entry) {
  if (entry.quants.empty()) return std::nullopt;
  const auto& quant = entry.quants.front();
  std::string title;
  if (const auto label = text::trim(quant.label); !label.empty()) {
    title = label;
  } else {
    // The trimmed URL serves only to choose the title; the action below carries `download_url` as
    // the catalog has it.
    const std::string_view url = text::trim(quant.download_url);
    if (auto cask = after(url, "brewcask://")) {
      title = fmt::format("brew install --cask {}", *cask);
    } else if (auto formula = after(url, "brew://")) {
      title = fmt::format("brew install {}", *formula);
    } else if (url.starts_with("pip://")) {
      // A pip title shows the model id, not the text after the scheme.
      title = fmt::format("pip install ({})", entry.model_id);
    } else {
      title = fmt::format("Install {}", entry.model_id);
    }
  }
  return json::Value{{"download_url", quant.download_url},
                     {"file_name", quant.file_name},
                     {"quant_id", quant.quant_id},
                     {"title", title}};
}

std::expected<std::string, std::string> run(const json::Value& input) {
  auto in = ModelsCheckerInput::read(input);
  if (!in) return std::unexpected(in.error());
  // An empty request is answered before the three lookups, so it succeeds even when the catalog
  // cannot be fetched.
  if (in->model_ids.empty()) return std::string("[]");

  // Each of the three lookups can end the call with its own error; no partial list is answered.
  auto catalog = models::fetch_catalog();
  if (!catalog) return std::unexpected(catalog.error());
  auto statuses = models::detect_tools_status();
  if (!statuses) return std::unexpected(statuses.error());
  auto installed = models::list_installed();
  if (!installed) return std::unexpected(installed.error());

  std::vector<std::string> ids;
  // Ids are trimmed, blank ones dropped and repeats ignored, in the order of the request: " a",
  // "b", "a", "" leaves "a", "b".
  for (const auto& raw : in->model_ids) {
    std::string id(text::trim(raw));
    if (!id.empty() && std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
  }

  json::Value entries = json::Value::array();
  for (const auto& id : ids) {
    auto has_id = [&id](const auto& item) { return item.model_id == id; };
    // An install record alone is not enough: `install_meta_path_exists` must confirm it too, or
    // the id can still be listed as missing.
    const bool present = std::ranges::any_of(*installed, [&](const auto& meta) {
      return meta.model_id == id && models::install_meta_path_exists(meta);
    });
    if (present) continue;
    // An id without a confirmed install still counts as present when tool detection reports it
    // available.
    const auto status = std::ranges::find_if(*statuses, has_id);
    if (status != statuses->end() && status->available) continue;

    // An id the catalog does not know is still reported, with just these two fields.
    json::Value entry{{"installed", false}, {"model_id", id}};
    const auto record = std::ranges::find_if(*catalog, has_id);
    if (record != catalog->end()) {
      entry["kind"] = record->kind;
      entry["domain"] = record->category;
      entry["category"] = record->category;
      if (record->executor && record->executor->install_hint) {
        entry["install_hint"] = *record->executor->install_hint;
      }
      if (!record->quants.empty()) {
        json::Value quants = json::Value::array();
        for (const auto& quant : record->quants) quants.push_back(quant_json(quant));
        entry["quants"] = std::move(quants);
      }
      // Present only when the record has quants, the same condition as for the "quants" field.
      if (auto action = install_action_json(*record)) entry["install_action"] = std::move(*action);
    }
    entries.push_back(std::move(entry));
  }
  return json::dump_pretty(entries);
}

}  // namespace corvane::tools::models_checker
