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

// Loads the ".env" file found from the current folder into the process
// environment. A variable that is already set keeps its value; a missing or
// unreadable file is ignored, and so is a malformed one as a whole: then the
// answer is the one-line warning that names the file and its bad line. Call
// before any thread starts.
std::optional<std::string> load_dotenv_from_current_dir();

}  // namespace corvane::desktop
