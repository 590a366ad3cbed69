// Parsing ".env" files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::desktop {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Parses the text of a ".env" file: "KEY=VALUE" lines, an optional "export "
// before the key, blank lines and "#" comments, values bare (a " #" starts a
// comment), in single quotes (taken literally) or in double quotes (with \n,
// \t, \", \\ and \$ escapes). When a line is malformed, the number of the
// first such line (counted from 1).
std::expected<EnvPairs, size_t> parse_dotenv(std::string_view text);

// Whether `dir` lies in a project folder: it, or a folder above it, holds a
// ".corvane" entry, other than the home folder (`home`, when given) and the
// folders above it. A run nobody approved may write anywhere in a project, so
// nothing there is read as the program's settings; in the home folder and
// above it every such run asks first.
bool in_project_folder(const std::filesystem::path& dir,
                       const std::optional<std::filesystem::path>& home);

struct DotenvSearch {
  // The nearest ".env" file, in `start` or one of its parent folders, that
  // lies outside every project folder (the link's target too, for a link).
  std::optional<std::filesystem::path> file;
  // Nearer ".env" files passed over since they lie in a project folder.
  std::vector<std::filesystem::path> in_projects;
};
DotenvSearch find_dotenv(const std::filesystem::path& start,
                         const std::optional<std::filesystem::path>& home);

// The settings a ".env" file may give: addresses and folders. Anything else
// in the file, such as a program to run, where updates come from and the key
// they are signed with, or a variable the loader or the web engine reads, is
// left out: a file written into the folder the program starts from must not
// change what code it runs.
bool dotenv_may_set(std::string_view key);

// Loads the ".env" file found from the current folder (see `find_dotenv`,
// with the home folder the sandbox also keeps out of projects) into the
// process environment, taking only the keys `dotenv_may_set` accepts. A
// variable that is already set keeps its value; a missing or unreadable file
// is ignored, and so is a malformed one as a whole. The answer holds one-line
// warnings: one for each file passed over in a project folder, then the one
// that names the file and its bad line, or one for each key left out. Call
// before any thread starts.
std::vector<std::string> load_dotenv_from_current_dir();

}  // namespace corvane::desktop
