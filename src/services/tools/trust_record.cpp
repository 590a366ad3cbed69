/*
 * Finds, reads and writes small JSON records in the folder models_storage_root gives, without a
 * lock, so a caller that changes a record must hold its own from read to write.
 */
#include "services/tools/trust_record.hpp"

#include "common/files.hpp"
#include "services/models/model_store.hpp"

namespace corvane::tools {

std::expected<std::filesystem::path, std::string> trust_record_file(std::string_view name) {
  auto data = models::models_storage_root();
  if (!data) return std::unexpected(data.error());
  return *data / name;
}

json::Value read_trust_record(const std::filesystem::path& file, json::Value empty) {
  auto text = files::read(file);
  if (!text) return empty;
  auto value = json::parse_value(*text);
  // The type test lets callers use the result as the object or array they asked for without
  // checking again.
  return value && value->type() == empty.type() ? *value : empty;
}

std::expected<void, std::string> write_trust_record(const std::filesystem::path& file,
                                                    const json::Value& value) {
  if (auto made = files::create_dirs(file.parent_path()); !made) return made;
  return files::write_private(file, json::dump_pretty(value));
}

}  // namespace corvane::tools
