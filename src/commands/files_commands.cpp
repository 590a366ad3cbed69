// Folder listing and creation, and handing items to the desktop.
#include "commands/register.hpp"
#include "services/desktop/opener.hpp"
#include "services/fs/fs_service.hpp"

namespace corvane::commands {

void register_files_commands(Router& router) {
  using Text = std::string;
  router.task("fs_list_dir", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) -> std::expected<json::Ordered, std::string> {
                auto entries = fs::list_dir(path);
                if (!entries) return std::unexpected(entries.error());
                return fs::to_json(*entries);
              });
  router.task("fs_create_dir", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) { return fs::create_dir(path); });
  router.task("move_to_trash", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) { return desktop::move_to_trash(path); });
  router.task("reveal_in_finder", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) { return desktop::reveal_in_file_manager(path); });
  router.task("open_external_url", std::tuple{Required<Text>{"url"}},
              [](const Context&, Text url) { return desktop::open_external_url(url); });
  router.task("open_file_with_default_app", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) { return desktop::open_file_with_default_app(path); });
}

}  // namespace corvane::commands
