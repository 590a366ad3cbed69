// The model store's folders and install records.
#include "services/models/model_store.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "services/models/catalog_records.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace corvane::models {
namespace fs = std::filesystem;

namespace {

// Atomic so the switch can be changed while another thread asks for the home folder. Only the
// fallback in `home_dir` reads it.
std::atomic<bool> g_user_database_enabled{true};

// The home folder of the current user in the user database.
std::optional<fs::path> user_database_home() {
  // `sysconf` gives -1 when there is no fixed limit; 16384 bytes is then the starting size. Either
  // value is only a first guess.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small for the entry, so it doubles and the call is repeated,
  // for example 1024, 2048, 4096. Any other result ends the loop.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // `found` stays null both for a user without an entry and for a failed lookup; an empty folder
  // name is treated the same way.
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // `pw_dir` points into `buffer`, so the text must be copied into a path before the function
  // returns.
  return fs::path(found->pw_dir);
}

// True when `path` is absolute or steps up with a ".." component.
bool leaves_its_folder(const fs::path& path) {
  // Joining with an absolute path would discard the left side entirely, so such a path cannot be
  // kept under a root.
  if (path.has_root_path()) return true;
  // Compares whole components: "a/../b" counts as leaving even though it would resolve inside,
  // while "a..b" does not.
  return std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; });
}

// The extension test of a listed entry: "json" exactly, after the last dot of
// a name that does not start with that dot.
bool has_json_extension(const fs::path& entry) {
  const std::string name = entry.filename().string();
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  // "x.json" and "x.y.json" pass; ".json" (dot at position 0), "x.JSON" and "x.json.bak" do not.
  return dot != std::string::npos && dot > 0 &&
         name.compare(dot + 1, std::string::npos, "json") == 0;
}

// Lists `dir` in the system's order until the first entry that cannot be read.
// Fails only when the folder cannot be opened.
std::expected<std::vector<fs::path>, std::string> list_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error after a successful open ends the listing quietly, and the entries gathered so
    // far are returned.
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

// An empty HOME is treated as unset, so it never turns later joins into relative paths.
std::optional<fs::path> home_dir() {
  if (auto home = env::get("HOME"); home && !home->empty()) return fs::path(*home);
  if (!g_user_database_enabled.load()) return std::nullopt;
  return user_database_home();
}

std::expected<fs::path, std::string> models_storage_root() {
  // Linux keeps per-user application data under the XDG data folder.
  if (auto xdg = env::get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "corvane";
  }
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeText));
  return *home / ".local" / "share" / "corvane";
}

// Only the path is computed; callers create the folder. With root "/d/corvane", kind "tool" and
// category " audio ", the answer is "/d/corvane/tools/audio".
std::expected<fs::path, std::string> category_dir(std::string_view kind,
                                                  std::string_view category) {
  auto root = models_storage_root();
  if (!root) return std::unexpected(root.error());
  const std::string trimmed(text::trim(category));
  if (trimmed.empty()) return std::unexpected("Catalog domain (category) is empty");
  // The category comes from the catalog and is joined to the root, so it must not be able to
  // replace or climb out of it. A NUL byte is refused because system calls would end the path
  // there. Nested names such as "audio/speech" are allowed.
  if (leaves_its_folder(trimmed) || trimmed.find('\0') != std::string::npos) {
    return std::unexpected(
        fmt::format("Catalog domain (category) '{}' must stay inside the models folder", trimmed));
  }
  return *root / (kind == "tool" ? "tools" : "models") / trimmed;
}

// Built from the home folder alone, so XDG_DATA_HOME moves the install records but not the pip
// environments.
std::expected<fs::path, std::string> corvane_pip_bin_root() {
  auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoHomeText));
  return *home / ".corvane" / "bin";
}

std::expected<fs::path, std::string> pip_venv_dir_for(std::string_view venv_name) {
  auto root = corvane_pip_bin_root();
  if (!root) return std::unexpected(root.error());
  if (auto ok = check_path_component("virtual environment name", venv_name); !ok) {
    return std::unexpected(ok.error());
  }
  return *root / venv_name;
}

// `stat` follows links, so a link to a program counts and a dangling link does not. The execute
// bit is not looked at.
bool is_program_in_pip_root(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Always gives a path, even for an environment that has no interpreter. Callers that are going to
// run it must check that it exists.
fs::path venv_python_path(const fs::path& venv_dir) {
  const fs::path python3 = venv_dir / "bin" / "python3";
  if (files::exists_followed(python3)) return python3;
  return venv_dir / "bin" / "python";
}

// Unlike `venv_python_path`, this answers nothing unless one of the two names exists. The id must
// be a single path component because it is joined to the shared pip root.
std::optional<fs::path> pip_venv_python_for_model(std::string_view model_id) {
  const std::string_view trimmed = text::trim(model_id);
  auto root = corvane_pip_bin_root();
  if (!root || !is_path_component(trimmed)) return std::nullopt;
  const fs::path bin = *root / trimmed / "bin";
  for (const char* name : {"python3", "python"}) {
    if (files::exists_followed(bin / name)) return bin / name;
  }
  return std::nullopt;
}

// Checks the recorded path itself, not the record file. The empty case is tested first, since an
// empty path names nothing.
bool install_meta_path_exists(const InstalledModelMeta& meta) {
  const std::string_view trimmed = text::trim(meta.path);
  return !trimmed.empty() && files::exists_followed(fs::path(trimmed));
}

std::string default_source() {
  return "local";
}

namespace {

// The eight keys in file order; `Json` keeps insertion order or sorts.
template <class Json>
Json install_meta_fields(const InstalledModelMeta& meta) {
  // Absent options are written as null rather than left out, so all eight keys are present in
  // every record.
  auto optional = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  Json doc = Json::object();
  // With `json::Ordered` the order of these assignments is the order in the file; with
  // `json::Value` the keys come out sorted. Reordering them changes newly written record files.
  doc["modelId"] = meta.model_id;
  doc["fileName"] = meta.file_name;
  doc["category"] = meta.category;
  doc["quantId"] = optional(meta.quant_id);
  doc["installedAt"] = meta.installed_at;
  doc["path"] = meta.path;
  doc["source"] = meta.source;
  doc["brewFormula"] = optional(meta.brew_formula);
  return doc;
}

}  // namespace

std::string write_install_meta(const InstalledModelMeta& meta) {
  return json::dump_pretty(install_meta_fields<json::Ordered>(meta));
}

json::Value install_meta_to_json(const InstalledModelMeta& meta) {
  return install_meta_fields<json::Value>(meta);
}

// Each failure is returned as text, and `list_installed` uses that to skip a bad file without
// stopping the listing.
std::expected<InstalledModelMeta, std::string> read_install_meta(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  InstalledModelMeta meta;
  // Set before reading, so a record without a "source" key keeps this value.
  meta.source = default_source();
  auto ok = json::RecordReader("InstalledModelMeta")
                .required("modelId", meta.model_id)
                .required("fileName", meta.file_name)
                .required("category", meta.category)
                .optional("quantId", meta.quant_id)
                .required("installedAt", meta.installed_at)
                .required("path", meta.path)
                .defaulted("source", meta.source)
                .optional("brewFormula", meta.brew_formula)
                .array_min(6)
                .read(*doc);
  if (!ok) return std::unexpected(ok.error());
  return meta;
}

// Looks two levels deep: files directly in `dir` and files in its immediate subfolders, which are
// the category folders when called on an area. Results are appended, so one vector can gather
// several areas.
std::expected<void, std::string> scan_install_json_files(const fs::path& dir,
                                                         std::vector<fs::path>& out) {
  if (!files::exists_followed(dir)) return {};
  auto entries = list_dir(dir);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    std::error_code ec;
    // The folder test comes first, so a folder named "x.json" is searched rather than taken for a
    // record file.
    if (fs::is_directory(entry, ec) && !ec) {
      auto inner = list_dir(entry);
      // One subfolder that cannot be opened fails the whole scan; paths already appended stay in
      // `out`.
      if (!inner) return std::unexpected(inner.error());
      std::ranges::copy_if(*inner, std::back_inserter(out), has_json_extension);
    } else if (has_json_extension(entry)) {
      out.push_back(entry);
    }
  }
  return {};
}

std::expected<std::vector<fs::path>, std::string> collect_install_meta_json_paths() {
  auto root = models_storage_root();
  if (!root) return std::unexpected(root.error());
  std::vector<fs::path> paths;
  if (!files::exists_followed(*root)) return paths;
  // The order matters later: when both areas hold a record for the same model and quant,
  // `list_installed` keeps the one from "tools".
  for (const char* area : {"tools", "models"}) {
    if (auto ok = scan_install_json_files(*root / area, paths); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return paths;
}

std::expected<std::vector<InstalledModelMeta>, std::string> list_installed() {
  auto paths = collect_install_meta_json_paths();
  if (!paths) return std::unexpected(paths.error());
  std::vector<InstalledModelMeta> records;
  for (const auto& path : *paths) {
    auto content = files::read(path);
    // Unreadable and malformed files are skipped one by one, so a stray JSON file does not hide
    // the other installs. Only a failed scan gives an error.
    if (!content) continue;
    if (auto meta = read_install_meta(*content)) records.push_back(std::move(*meta));
  }
  // std::string compares bytes as unsigned values; an absent quant id sorts first.
  std::ranges::stable_sort(records, [](const InstalledModelMeta& a, const InstalledModelMeta& b) {
    if (a.model_id != b.model_id) return a.model_id < b.model_id;
    return a.quant_id < b.quant_id;
  });
  // `unique` only drops neighbours, which is why it follows the sort. It returns the leftover
  // tail, which `erase` then cuts off. The records (m, none), (m, q4), (m, q4) become (m, none),
  // (m, q4).
  auto duplicates = std::ranges::unique(records, [](const auto& a, const auto& b) {
    return a.model_id == b.model_id && a.quant_id == b.quant_id;
  });
  records.erase(duplicates.begin(), duplicates.end());
  return records;
}

namespace testing {
// The switch is global to the process and is not restored by itself, so a test that turns it off
// must turn it on again.
void set_user_database_enabled(bool enabled) {
  g_user_database_enabled.store(enabled);
}
}  // namespace testing

}  // namespace corvane::models
