// The model store: downloaded models, tools and their install records.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::models {

// The model store: downloaded models and tool programs in category folders
// under the models storage root, one Python virtual environment per pip
// install under the pip bin root, and one install record per installation.
// Nothing is cached: the files on disk are the only state.
//
// Layout (on Linux the storage root follows the XDG data folder):
//   <data>/corvane/tools/<category>   installs of catalog entries of kind "tool"
//   <data>/corvane/models/<category>  installs of every other entry
//   <home>/.corvane/bin               the pip bin root, one venv per pip install
// where <data> is $XDG_DATA_HOME when it is an absolute path, else
// <home>/.local/share.

// The install record of one installation, stored as JSON in the category folder.
struct InstalledModelMeta {
  std::string model_id;
  std::string file_name;
  std::string category;
  std::optional<std::string> quant_id;
  std::string installed_at;
  std::string path;
  std::string source = "local";
  std::optional<std::string> brew_formula;

  friend bool operator==(const InstalledModelMeta&, const InstalledModelMeta&) = default;
};

// The error of every path operation when no home folder can be found.
inline constexpr std::string_view kNoHomeText = "Could not find home directory";

// $HOME when set and not empty, else the user database's home folder.
std::optional<std::filesystem::path> home_dir();

// The models storage root.
std::expected<std::filesystem::path, std::string> models_storage_root();

// `<root>/tools/<category>` when `kind` is exactly "tool", else
// `<root>/models/<category>`, the category trimmed. Refuses an empty category
// and one that would lead out of the kind folder. Creates nothing.
std::expected<std::filesystem::path, std::string> category_dir(std::string_view kind,
                                                               std::string_view category);

// `<home>/.corvane/bin`.
std::expected<std::filesystem::path, std::string> corvane_pip_bin_root();

// The pip bin root joined with one venv name; a name that is not a single
// plain path component is refused.
std::expected<std::filesystem::path, std::string> pip_venv_dir_for(std::string_view venv_name);

// True when `path`, an entry of the pip bin root, can be a program: it exists
// (links followed) and is not a folder. The root holds the environment
// folders too, which are named after model ids and so often carry a script's
// name.
bool is_program_in_pip_root(const std::filesystem::path& path);

// `bin/python3` of the environment when it exists, else `bin/python` unchecked.
std::filesystem::path venv_python_path(const std::filesystem::path& venv_dir);

// The interpreter of the environment named by the trimmed model id, when one
// exists; nothing without a home folder or for an id that is not a plain name.
std::optional<std::filesystem::path> pip_venv_python_for_model(std::string_view model_id);

// True when the record's trimmed `path` is not empty and exists (links followed).
bool install_meta_path_exists(const InstalledModelMeta& meta);

// The `source` of a record that gives none.
std::string default_source();

// The file text of a record: pretty-printed JSON, the eight keys in order.
std::string write_install_meta(const InstalledModelMeta& meta);

// The answer form of a record: the eight keys, absent options as null.
json::Value install_meta_to_json(const InstalledModelMeta& meta);

// Reads a record file's text (camelCase keys, or an array of the values).
std::expected<InstalledModelMeta, std::string> read_install_meta(std::string_view text);

// Appends the ".json" entries found directly in `dir` and in its subfolders.
// A missing folder adds nothing; a folder that cannot be opened fails the scan
// with the system's error text.
std::expected<void, std::string> scan_install_json_files(const std::filesystem::path& dir,
                                                         std::vector<std::filesystem::path>& out);

// Candidate record files under `<root>/tools` then `<root>/models`.
std::expected<std::vector<std::filesystem::path>, std::string> collect_install_meta_json_paths();

// Every install record, sorted by model id then quant id (none first), one per
// (model id, quant id) pair: the first found in scan order.
std::expected<std::vector<InstalledModelMeta>, std::string> list_installed();

namespace testing {
// Turns the user-database fallback of `home_dir` off or on, so tests can see a
// machine without a home folder.
void set_user_database_enabled(bool enabled);
}  // namespace testing

}  // namespace corvane::models
