// Running the skills directory's search tool.
#include "services/skills/search.hpp"

#include "common/process.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace corvane::skills {

// Runs the search in an npx child process and tells apart a program that could not be started, a
// run that failed and a run whose output is the answer.
std::expected<std::string, std::string> cli_find(const std::string& query) {
  auto result = process::run({.program = "npx", .args = {"skills", "find", query}});
  if (!result) {
    if (result.error().find("command not found") != std::string::npos ||
        result.error().find("ENOENT") != std::string::npos ||
        process::is_not_found(result.error())) {
      return std::unexpected("npx is not available. Install Node.js to use skills search.");
    }
    return std::unexpected(result.error());
  }
  if (result->exit_code != 0) {
    // The process did start here, so the reason is in its standard error, whose bytes need not be
    // valid UTF-8.
    const std::string err = text::lossy_utf8(result->stderr_bytes);
    return std::unexpected(fmt::format("skills find failed: {}", text::trim(err)));
  }
  return text::lossy_utf8(result->stdout_bytes);
}

}  // namespace corvane::skills
