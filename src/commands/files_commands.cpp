// Folder listing and creation, and handing items to the desktop.
#include "commands/register.hpp"
#include "services/desktop/opener.hpp"
#include "services/desktop/project_links.hpp"
#include "services/fs/fs_service.hpp"

#include <functional>

namespace corvane::commands {
namespace {

using Text = std::string;
using desktop::AtLink;

// An action of the Files screen on one path: given the project folder, it stops before a link
// takes it out of the project unless `leaveProject` says the person agreed, and answers where
// the link leads (see project_links.hpp). `acts_on` names the path the action reaches for the
// one given.
template <class Act, class ActsOn = std::identity>
void register_path_action(Router& router, std::string name, AtLink at_link, Act act,
                          ActsOn acts_on = {}) {
  router.task(
      std::move(name),
      std::tuple{Required<Text>{"path"}, Optional<Text>{"project"}, Optional<bool>{"leaveProject"}},
      [at_link, act, acts_on](
          const Context&, Text path, std::optional<Text> project,
          std::optional<bool> leave) -> std::expected<json::Value, std::string> {
        const desktop::InProject where{.project = std::move(project),
                                       .leave_project = leave.value_or(false)};
        return desktop::leaves_project_answer(desktop::act_in_project(
            {acts_on(path)}, where, at_link,
            [&](const std::vector<std::string>& given) { return act(given[0]); }));
      });
}

}  // namespace

void register_files_commands(Router& router) {
  router.task("fs_list_dir", std::tuple{Required<Text>{"path"}},
              [](const Context&, Text path) -> std::expected<json::Ordered, std::string> {
                auto entries = fs::list_dir(path);
                if (!entries) return std::unexpected(entries.error());
                return fs::to_json(*entries);
              });
  // A folder is never made through a link at the path itself, and the trash takes a link
  // itself, never what it names: only their folders' links are followed.
  register_path_action(router, "fs_create_dir", AtLink::kItself,
                       [](const Text& path) { return fs::create_dir(path); });
  register_path_action(router, "move_to_trash", AtLink::kItself,
                       [](const Text& path) { return desktop::move_to_trash(path); });
  // The file manager is shown a file's folder, or the folder itself.
  register_path_action(
      router, "reveal_in_finder", AtLink::kFollowed,
      [](const Text& path) { return desktop::reveal_in_file_manager(path); },
      [](const Text& path) { return desktop::reveal_target(path); });
  router.task("open_external_url", std::tuple{Required<Text>{"url"}},
              [](const Context&, Text url) { return desktop::open_external_url(url); });
  register_path_action(router, "open_file_with_default_app", AtLink::kFollowed,
                       [](const Text& path) { return desktop::open_file_with_default_app(path); });
}

}  // namespace corvane::commands
