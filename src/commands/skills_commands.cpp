// Skills: the prebuilt library, installed skills, their manifests and
// configuration, repository installs and directory search.
#include "commands/register.hpp"
#include "services/skills/repo_install.hpp"
#include "services/skills/search.hpp"
#include "services/skills/skills.hpp"
#include "storage/storage_root.hpp"

namespace corvane::commands {

// Registers the skill commands as tasks over the skills services. Commands that work on a storage
// root take the optional `storagePath` and resolve it with storage_path_from_arg in the body, so
// the services receive a resolved root. Results come in two forms: json::Ordered goes to the
// router's answer unchanged, while json::Value is first converted by json::to_document.
void register_skills_commands(Router& router) {
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using Result = std::expected<json::Ordered, std::string>;
  using ValueResult = std::expected<json::Value, std::string>;
  // One descriptor is copied into each command that takes a storage root. It holds only a view of
  // its key, which stays valid because the key is a string literal.
  const auto storage = Optional<Text>{"storagePath"};

  // This list has no error path of its own: only an exception, caught by the router, can make the
  // command fail.
  router.task("global_skills_list_available", std::tuple{},
              [](const Context&) -> Result { return skills::to_json(skills::list_available()); });
  router.task("global_skills_install", std::tuple{storage, Required<Text>{"skillName"}},
              [](const Context&, MaybeText storage_path, Text skill_name) -> Result {
                auto r = skills::install_global_skill(storage::storage_path_from_arg(storage_path),
                                                      skill_name);
                if (!r) return std::unexpected(r.error());
                return skills::to_json(*r);
              });
  router.task("global_skills_list_installed", std::tuple{storage},
              [](const Context&, MaybeText storage_path) -> Result {
                auto r = skills::list_installed(storage::storage_path_from_arg(storage_path));
                if (!r) return std::unexpected(r.error());
                return json::Ordered(*r);
              });
  // The body's return type is the service's own, and the router turns it into the answer.
  router.task("global_skills_uninstall", std::tuple{storage, Required<Text>{"name"}},
              [](const Context&, MaybeText storage_path, Text name) {
                return skills::uninstall_global_skill(storage::storage_path_from_arg(storage_path),
                                                      name);
              });

  router.task("global_skills_get_manifest", std::tuple{storage, Required<Text>{"name"}},
              [](const Context&, MaybeText storage_path, Text name) -> ValueResult {
                return skills::get_global_skill_manifest(
                    storage::storage_path_from_arg(storage_path), name);
              });
  router.task("global_skills_get_config", std::tuple{storage, Required<Text>{"name"}},
              [](const Context&, MaybeText storage_path, Text name) -> ValueResult {
                return skills::get_global_skill_config(storage::storage_path_from_arg(storage_path),
                                                       name);
              });
  // `config` may be any JSON value, and an explicit null counts as one: {"config": null} reaches
  // the body as null, while leaving the key out is refused as a missing required key. With an
  // Optional descriptor the two cases would look the same.
  router.task("global_skills_set_config",
              std::tuple{storage, Required<Text>{"name"}, AnyJson{"config"}},
              [](const Context&, MaybeText storage_path, Text name, json::Value config) {
                return skills::set_global_skill_config(storage::storage_path_from_arg(storage_path),
                                                       name, config);
              });
  router.task("global_skills_is_configured", std::tuple{storage, Required<Text>{"name"}},
              [](const Context&, MaybeText storage_path, Text name) -> ValueResult {
                auto r = skills::is_global_skill_configured(
                    storage::storage_path_from_arg(storage_path), name);
                // A failed check is an error answer, kept apart from the value that says whether
                // the skill is configured.
                if (!r) return std::unexpected(r.error());
                return json::Value(*r);
              });

  // `skillName` is accepted for older callers and not used.
  router.task(
      "skills_install_from_github",
      std::tuple{storage, Required<Text>{"owner"}, Required<Text>{"repo"}, Required<Text>{"path"},
                 Optional<Text>{"skillName"}, Optional<Text>{"shortName"}},
      [](const Context&, MaybeText storage_path, Text owner, Text repo, Text path, MaybeText,
         MaybeText short_name) -> Result {
        // Arguments reach the body by position, in descriptor order. Owner, repo and path share
        // one type, as do the two optional names, so swapping them on one side only would still
        // compile and pass the wrong text. The unnamed parameter has to stay, since it takes the
        // place of `skillName`.
        auto r = skills::install_from_github(storage::storage_path_from_arg(storage_path), owner,
                                             repo, path, short_name);
        if (!r) return std::unexpected(r.error());
        return skills::to_json(*r);
      });
  // Takes no storage root, as the search works from the query alone.
  router.task("skills_cli_find", std::tuple{Required<Text>{"query"}},
              [](const Context&, Text query) -> ValueResult {
                auto r = skills::cli_find(query);
                if (!r) return std::unexpected(r.error());
                return json::Value(std::move(*r));
              });
}

}  // namespace corvane::commands
