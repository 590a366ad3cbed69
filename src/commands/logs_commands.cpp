// The language-model usage log.
#include "commands/register.hpp"
#include "services/logs/logs_storage.hpp"
#include "storage/storage_root.hpp"

namespace corvane::commands {

// Registers the two commands that add an entry to the usage log and list its entries. Each call
// builds its own LogsStorage from the optional storage path, so the handlers share no store object
// between calls. A storage error goes back to the caller as the command's error, and entries pass
// through the same JSON conversion in both replies.
void register_logs_commands(Router& router) {
  using Text = std::string;
  using logs::AddLogInput;
  using logs::Usize;
  router.task("logs_add", std::tuple{Optional<Text>{"storagePath"}, Required<AddLogInput>{"input"}},
              [](const Context&, std::optional<Text> storage_path,
                 AddLogInput input) -> std::expected<json::Value, std::string> {
                logs::LogsStorage store(storage::storage_path_from_arg(storage_path));
                auto entry = store.add_log(std::move(input));
                if (!entry) return std::unexpected(entry.error());
                return logs::to_reply_json(*entry);
              });
  router.task("logs_list", std::tuple{Optional<Text>{"storagePath"}, Optional<Usize>{"limit"}},
              [](const Context&, std::optional<Text> storage_path,
                 std::optional<Usize> limit) -> std::expected<json::Value, std::string> {
                logs::LogsStorage store(storage::storage_path_from_arg(storage_path));
                // A missing limit stays nullopt, while a given 0 is passed on as 0, so the store
                // can tell the two apart.
                auto list = store.list_logs(limit ? std::optional(limit->value) : std::nullopt);
                if (!list) return std::unexpected(list.error());
                // Starting from an explicit array makes an empty log answer [] and not null.
                json::Value out = json::Value::array();
                for (const auto& e : *list) out.push_back(logs::to_reply_json(e));
                return out;
              });
}

}  // namespace corvane::commands
