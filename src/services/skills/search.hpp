// Skill search through the skills directory's command-line tool.
#pragma once

// Skill search through the open skills directory's command-line tool.

#include <expected>
#include <string>

namespace corvane::skills {

// Runs `npx skills find <query>` and answers its standard output. Without
// npx: "npx is not available. Install Node.js to use skills search."
std::expected<std::string, std::string> cli_find(const std::string& query);

}  // namespace corvane::skills
