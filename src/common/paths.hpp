// Paths as the program judges them: made absolute once, links followed, and
// whether a run nobody approved could have written there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::paths {

// `path` made absolute against this process's working folder, with its links
// followed as far as it exists; the lexical form when that fails.
std::filesystem::path resolved(const std::filesystem::path& path);

// `path` is `dir` or lies beneath it, compared component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// The project folder of a storage root: its parent when it is named
// `.corvane`; nothing for a blank root or one of another name.
std::optional<std::filesystem::path> project_of(std::string_view storage_root);

// The project folder that `path` (links followed) lies in: the nearest
// folder at or above it that holds a `.corvane`, unless that folder is the
// home or holds it (the program's own `~/.corvane` makes no project, and
// runs nobody approved never change a project that holds the home). Runs
// nobody approved may have written anywhere in such a folder. `home`: the
// home folder, `HOME` when not given.
std::optional<std::filesystem::path> enclosing_project(
    const std::filesystem::path& path,
    const std::optional<std::filesystem::path>& home = std::nullopt);

// Whether a run nobody approved could have written at `path`: it lies in a
// project folder (see above). A relative path counts as such, since it
// depends on where it is read from.
bool runs_may_write(const std::filesystem::path& path);

// A search path (`a:b:c`) without the folders a run nobody approved could
// have written, nor empty or relative entries (the working folder).
std::string trusted_search_path(std::string_view search_path);

}  // namespace corvane::paths
