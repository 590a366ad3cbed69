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

// The first ".env" file found in `start` or one of its parent folders.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// The settings a ".env" file may give: addresses, folders and the update key.
// Anything else in the file, such as a program to run or a variable the
// loader or the web engine reads, is left out: a file written into the folder
// the program starts from must not change what code it runs.
bool dotenv_may_set(std::string_view key);

// Loads the ".env" file found from the current folder into the process
// environment, taking only the keys `dotenv_may_set` accepts. A variable that
// is already set keeps its value; a missing or unreadable file is ignored, and
// so is a malformed one as a whole. The answer holds one-line warnings: the
// one that names the file and its bad line, or one for each key left out.
// Call before any thread starts.
std::vector<std::string> load_dotenv_from_current_dir();

}  // namespace corvane::desktop
