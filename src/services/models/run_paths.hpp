// Path texts as model and tool runs take them apart.
#pragma once

// Path texts as model and tool runs take them apart: the input file's folder,
// name, stem and extension. Paths stay texts (they come from JSON and go into
// argument lists); the rules follow the usual Unix component rules:
// repeated separators and "." components are ignored, a trailing separator
// does not start a new component, and "..", "." or the root alone is not a
// file name.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::models::run_paths {

// The last component when it is a name.
std::optional<std::string> file_name(std::string_view path);

// The file name without its last extension; a name that starts with its only
// dot is kept whole.
std::optional<std::string> file_stem(std::string_view path);

// What follows the last dot of the file name (possibly empty), unless that dot
// starts the name.
std::optional<std::string> extension(std::string_view path);

// The path without its last component: "" for a bare name, nothing for the
// root alone or the empty path.
std::optional<std::string> parent(std::string_view path);

// `part` appended after a separator; an absolute `part` replaces `base`.
std::string join(std::string_view base, std::string_view part);

// The path with the extension of its file name set to `ext` (an existing one
// replaced); unchanged when the path has no file name.
std::string with_extension(std::string_view path, std::string_view ext);

// The system's temporary folder: TMPDIR when set and not empty, else "/tmp".
std::string system_temp_dir();

}  // namespace corvane::models::run_paths
