// Uninstalling a model or tool.
#pragma once

#include "services/models/catalog_records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::models {

// Uninstalling a model or tool: every install record that matches goes with
// its installed file, its Homebrew package and its pip virtual environment.
// A catalog tool installed by Homebrew or pip without a record is uninstalled
// from what its catalog entry says.

// Removes the install(s) of `model_id`, only those with exactly `quant_id`
// when given. `category` only fills the not-found text.
std::expected<void, std::string> delete_model(std::string_view model_id, std::string_view category,
                                              const std::optional<std::string>& quant_id);

// Removes the virtual environment of a pip install (spaces in the id become
// "_"). True when one was removed; false when there is none or the id does
// not name a single plain folder (so "", "." and ".." never reach the pip bin
// root itself).
std::expected<bool, std::string> remove_pip_venv_for_model(std::string_view model_id);

// True when one of the entry's quants is a "pip" variant with a "pip://"
// address naming a package.
bool catalog_has_pip_install_quant(const ModelEntry& entry);

// The formula name of the entry's first "brew" variant with a "brew://"
// address; none when that first address is of another kind.
std::optional<std::string> brew_formula_from_catalog_quants(const ModelEntry& entry);

}  // namespace corvane::models
