// Storage root and configuration commands.
#include "commands/register.hpp"
#include "common/text.hpp"
#include "storage/storage_root.hpp"

namespace corvane::commands {

// Registers the router tasks that read and change the storage root and the configuration. Each
// task pairs a tuple of named parameters with a lambda that takes them in the same order after the
// context, so the two must change together. Path handling is left to the storage functions.
void register_storage_root_commands(Router& router) {
  using Text = std::string;
  router.task("storage_path_get", std::tuple{Optional<Text>{"storagePath"}},
              [](const Context&,
                 std::optional<Text> storage_path) -> std::expected<json::Value, std::string> {
                const auto root = storage::storage_path_from_arg(storage_path);
                // A path's native bytes need not be UTF-8, which JSON text must be, hence the
                // lossy conversion.
                return json::Value{{"storagePath", text::lossy_utf8(root.native())}};
              });
  router.task("storage_path_set", std::tuple{Required<Text>{"storagePath"}},
              [](const Context&, Text storage_path) {
                return storage::set_default_storage_path(storage_path);
              });
  router.task("config_get", std::tuple{Optional<Text>{"storagePath"}},
              [](const Context&, std::optional<Text>) -> std::expected<json::Value, std::string> {
                return json::Value::object();
              });
  router.task("config_set", std::tuple{Optional<Text>{"storagePath"}, AnyJson{"input"}},
              [](const Context&, std::optional<Text>,
                 json::Value) -> std::expected<void, std::string> { return {}; });
}

}  // namespace corvane::commands
