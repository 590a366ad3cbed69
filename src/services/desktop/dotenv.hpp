#pragma once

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
// \t, \", \\ and \$ escapes). Nothing when any line is malformed.
std::optional<EnvPairs> parse_dotenv(std::string_view text);

// The first ".env" file found in `start` or one of its parent folders.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the ".env" file found from the current folder into the process
// environment. A variable that is already set keeps its value; a missing,
// unreadable or malformed file is ignored. Call before any thread starts.
void load_dotenv_from_current_dir();

}  // namespace corvane::desktop
