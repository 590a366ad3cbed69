// Keeping the page's file actions inside the project folder.
#include "services/desktop/project_links.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace corvane::desktop {
namespace {

namespace fsys = std::filesystem;

// Links followed at most, as the system does.
constexpr int kMaxHops = 40;

// The message carries the path as the caller gave it, and `err` is an errno value, taken from an
// error code or, for too many links, ELOOP.
std::string failure(std::string_view path, int err) {
  return fmt::format("`{}`: {}", path, os_error_text(err));
}

// `path` absolute, without "." and ".." (by text) and without a final slash.
fsys::path written_path(std::string_view path) {
  std::error_code ec;
  auto out = fsys::absolute(fsys::path(path), ec).lexically_normal();
  // After normalising, "/p/src/../x/" is "/p/x/", whose file name is empty; the parent path drops
  // the slash and gives "/p/x". The root stays as it is.
  if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
  return out;
}

// `path` with the links of its folders followed (as far as they exist); the entry itself is
// taken as it is.
std::expected<fsys::path, std::string> entry_place(const fsys::path& path) {
  // The root has no parent and no name to set apart.
  if (path == path.root_path()) return path;
  const auto name = path.filename();
  std::error_code ec;
  // These name a folder, not an entry in one, so the whole path is resolved instead of keeping the
  // name.
  if (name == "." || name == "..") {
    auto whole = fsys::weakly_canonical(path, ec);
    if (ec) return std::unexpected(failure(path.native(), ec.value()));
    return whole;
  }
  // Weakly canonical accepts a tail that does not exist yet, so a file about to be created still
  // gets a place. With "/p/link" leading to "/out", "/p/link/new" gives "/out/new".
  auto folder = fsys::weakly_canonical(path.parent_path(), ec);
  if (ec) return std::unexpected(failure(path.native(), ec.value()));
  return folder / name;
}

}  // namespace

std::expected<Landing, std::string> landing_of(std::string_view project, std::string_view path,
                                               AtLink at_link) {
  // System calls stop at a NUL, so lstat would look at a shorter path than the one compared with
  // the project.
  if (project.find('\0') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("the path contains a NUL character"));
  }
  std::error_code ec;
  // The project folder must exist, as canonical fails otherwise. Its own links are followed so
  // that it compares with `place` on equal terms.
  const auto root = fsys::canonical(fsys::path(project), ec);
  if (ec) return std::unexpected(failure(project, ec.value()));
  auto place = entry_place(written_path(path));
  // Each round follows one link at the last entry. With `kItself` the loop does not run, and a
  // failed `entry_place` ends it and is reported below.
  for (int hops = 0; place && at_link == AtLink::kFollowed; ++hops) {
    struct stat st {};
    // An entry that is no link, or that lstat cannot read, such as a file not made yet, is the
    // final place.
    if (::lstat(place->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    // Forty links are followed and a forty-first is an error, which also ends a ring of links.
    if (hops == kMaxHops) return std::unexpected(failure(path, ELOOP));
    const auto target = fsys::read_symlink(*place, ec);
    if (ec) return std::unexpected(failure(path, ec.value()));
    // A relative target counts from the link's folder, while an absolute one replaces it. For
    // "/p/a" naming "../out" the next place is "/out".
    place = entry_place((place->parent_path() / target).lexically_normal());
  }
  if (!place) return std::unexpected(place.error());
  return Landing{.project = root, .place = *place, .inside = paths::lies_within(*place, root)};
}

std::expected<std::optional<std::string>, std::string> place_outside_project(
    std::string_view project, std::string_view path, AtLink at_link) {
  auto landing = landing_of(project, path, at_link);
  if (!landing) return std::unexpected(landing.error());
  if (landing->inside) return std::nullopt;
  return landing->place.string();
}

std::expected<std::optional<std::string>, std::string> act_in_project(
    std::initializer_list<std::string_view> paths, const InProject& where, AtLink at_link,
    const std::function<std::expected<void, std::string>(const std::vector<std::string>&)>& act) {
  std::vector<std::string> given;
  for (const auto path : paths) {
    // Without a project the paths go to `act` exactly as given, neither normalised nor checked.
    if (!where.project) {
      given.emplace_back(path);
      continue;
    }
    given.push_back(written_path(path).string());
    // Consent skips the link check but not the normalising above.
    if (where.leave_project) continue;
    auto outside = place_outside_project(*where.project, path, at_link);
    if (!outside) return std::unexpected(outside.error());
    // All paths are checked before `act` runs, so one that leads outside stops the action for the
    // others too.
    if (*outside) return outside;
  }
  // `act` is called once with the whole list, in the order of `paths`.
  if (auto done = act(given); !done) return std::unexpected(done.error());
  return std::nullopt;
}

std::expected<json::Value, std::string> leaves_project_answer(
    std::expected<std::optional<std::string>, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!*outcome) return json::Value(nullptr);
  json::Value answer = json::Value::object();
  answer["leavesProject"] = std::move(**outcome);
  return answer;
}

}  // namespace corvane::desktop
