// Keeping the page's file actions inside the project folder: a link on the way
// (a folder of the path, or the entry itself where the action goes through it)
// that leads out of the project stops the action until the person agrees.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::desktop {

// What an action does with a link at the path itself.
enum class AtLink {
  // It goes through it to what it names (writing, opening, making folders).
  kFollowed,
  // It takes the link entry itself (moving to the trash, renaming).
  kItself,
};

// Where an action on `path` lands: the project folder and the place, both with their links
// followed as `place_outside_project` says.
struct Landing {
  std::filesystem::path project;
  std::filesystem::path place;
  // The place lies in the project (or is it).
  bool inside = false;
};
std::expected<Landing, std::string> landing_of(std::string_view project, std::string_view path,
                                               AtLink at_link);

// The place an action on `path` reaches, every link on the way followed (the
// last entry too when `at_link` says so), when it lies outside the project
// folder `project`; nothing when it lies inside. Both are absolute; `path` is
// read with its "." and ".." removed by text first, as the page writes paths.
std::expected<std::optional<std::string>, std::string> place_outside_project(
    std::string_view project, std::string_view path, AtLink at_link);

// A page action that stays in the project folder unless the person agreed.
struct InProject {
  // The project folder, absolute; none: the action is not kept to one.
  std::optional<std::string> project;
  // The person agreed to follow a link out of it.
  bool leave_project = false;
};

// Runs `act` on each of `paths` (given them with "." and ".." removed by text
// when a project is named) unless a link would take one of them out of the
// project: then nothing is done and the answer is the place it leads to. An
// action with no project, or one the person agreed to, just runs.
std::expected<std::optional<std::string>, std::string> act_in_project(
    std::initializer_list<std::string_view> paths, const InProject& where, AtLink at_link,
    const std::function<std::expected<void, std::string>(const std::vector<std::string>&)>& act);

// The page's answer: null when done, {"leavesProject": place} when it waits
// for the person's word.
std::expected<json::Value, std::string> leaves_project_answer(
    std::expected<std::optional<std::string>, std::string> outcome);

}  // namespace corvane::desktop
