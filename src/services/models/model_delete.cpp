// Uninstalling models and tools with what their installs left.
#include "services/models/model_delete.hpp"

#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "services/models/catalog_client.hpp"
#include "services/models/homebrew.hpp"
#include "services/models/model_store.hpp"
#include "services/models/pip_install.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace corvane::models {

namespace fs = std::filesystem;

namespace {

// Removes installs by walking the install records and undoing what each one describes. Records are
// read as text, parsed and compared with the wanted model and quant; a match has its Homebrew
// package or pip environment removed first, then the record, then the installed file. When no
// record matches and no quant was asked for, the catalog entry decides whether a Homebrew formula
// or pip environment is to be removed instead. Failures travel up as texts, and a removal that
// finds nothing ends in the not-found error.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

// A record's file name is used only when it stays inside the record folder.
bool stays_inside(const fs::path& name) {
  // A rooted name must be refused because `folder / name` would drop the folder and point straight
  // at that path.
  if (name.empty() || name.is_absolute() || name.has_root_path()) return false;
  // Whole components are compared, so "a/../b" is refused while "a..b" passes.
  return std::ranges::none_of(name, [](const fs::path& part) { return part == ".."; });
}

std::expected<void, std::string> remove_file(const fs::path& path) {
  std::error_code ec;
  // A file that is already gone counts as removed: `fs::remove` reports that through its return
  // value and leaves `ec` clear.
  fs::remove(path, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return {};
}

// Deletes one matching record with what its route installed.
std::expected<void, std::string> delete_record(const fs::path& record_file,
                                               const InstalledModelMeta& meta) {
  const fs::path folder = record_file.parent_path();
  if (folder.empty()) return std::unexpected("Invalid install meta path");
  if (meta.brew_formula) {
    // The package goes before the record, so a failed uninstall leaves the record in place and the
    // deletion can be tried again.
    if (auto ok = uninstall_via_brew(*meta.brew_formula); !ok) return ok;
  }
  // The suffix of the quant id marks a pip install. The call's true or false is ignored, so an
  // environment that no longer exists doesn't stop the record from being deleted.
  if (meta.quant_id && meta.quant_id->ends_with("-pip")) {
    if (auto removed = remove_pip_venv_for_model(meta.model_id); !removed) {
      return std::unexpected(removed.error());
    }
  }
  if (auto ok = remove_file(record_file); !ok) return ok;
  const fs::path name(meta.file_name);
  if (stays_inside(name)) {
    const fs::path installed = folder / name;
    std::error_code ec;
    if (fs::exists(installed, ec)) {
      if (auto ok = remove_file(installed); !ok) return ok;
    }
  }
  return {};
}

// For a catalog tool installed without a record: true when something was
// uninstalled, false when the catalog offers nothing to do.
std::expected<bool, std::string> delete_from_catalog(std::string_view model_id) {
  auto catalog = fetch_catalog();
  // An unreachable catalog counts as nothing to do, so the caller reports the not-found text
  // rather than the fetch error.
  if (!catalog) return false;
  const ModelEntry* it = find_catalog_entry(*catalog, model_id);
  if (it == nullptr || it->kind != "tool") return false;
  const std::string hint = it->executor && it->executor->install_hint
                               ? text::ascii_lower(*it->executor->install_hint)
                               : "";
  // Homebrew is tried first. A hint naming both tools reaches the pip check only when no formula
  // name is found.
  if (hint.find("brew") != std::string::npos) {
    if (auto formula = brew_formula_from_catalog_quants(*it)) {
      if (auto ok = uninstall_via_brew(*formula); !ok) return std::unexpected(ok.error());
      return true;
    }
  }
  if (hint.find("pip") != std::string::npos && catalog_has_pip_install_quant(*it)) {
    return remove_pip_venv_for_model(model_id);
  }
  return false;
}

}  // namespace

std::expected<bool, std::string> remove_pip_venv_for_model(std::string_view model_id) {
  const std::string venv_name = pip_venv_name_for_model(model_id);
  // `remove_all` below deletes a whole tree, so the name has to be a single folder before a path
  // is built from it.
  if (!is_path_component(venv_name)) return false;
  auto dir = pip_venv_dir_for(venv_name);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!fs::exists(*dir, ec)) return false;
  fs::remove_all(*dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return true;
}

bool catalog_has_pip_install_quant(const ModelEntry& entry) {
  return std::ranges::any_of(entry.quants, [](const ModelQuant& q) {
    const std::string_view url = text::trim(q.download_url);
    return text::ascii_lower(q.format) == "pip" && url.starts_with("pip://") &&
           !text::trim(url.substr(6)).empty();
  });
}

std::optional<std::string> brew_formula_from_catalog_quants(const ModelEntry& entry) {
  for (const ModelQuant& q : entry.quants) {
    if (text::ascii_lower(q.format) != "brew") continue;
    const std::string_view url = text::trim(q.download_url);
    if (!url.starts_with("brew://")) return std::nullopt;
    const std::string_view name = text::trim(url.substr(7));
    if (!name.empty()) return std::string(name);
  }
  return std::nullopt;
}

std::expected<void, std::string> delete_model(std::string_view model_id, std::string_view category,
                                              const std::optional<std::string>& quant_id) {
  auto candidates = collect_install_meta_json_paths();
  if (!candidates) return std::unexpected(candidates.error());
  bool deleted = false;
  // The loop doesn't stop at the first match, so several records of one model all go. A failure
  // ends it at once, and records deleted before that stay deleted.
  for (const fs::path& file : *candidates) {
    auto text = read_text(file);
    if (!text) continue;
    auto meta = read_install_meta(*text);
    if (!meta || meta->model_id != model_id) continue;
    // A record without a quant id never equals a given one, so it is kept when a specific quant is
    // requested.
    if (quant_id && meta->quant_id != quant_id) continue;
    if (auto ok = delete_record(file, *meta); !ok) return ok;
    deleted = true;
  }
  if (deleted) return {};
  // The catalog fallback removes by model, not by variant, so it is skipped when one quant was
  // named.
  if (!quant_id) {
    auto done = delete_from_catalog(model_id);
    if (!done) return std::unexpected(done.error());
    if (*done) return {};
  }
  return std::unexpected(
      fmt::format("No installed data found for {} (category: {})", model_id, category));
}

}  // namespace corvane::models
