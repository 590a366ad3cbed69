#pragma once

// Runs the headless command driver (`corvane-invoke`) as a child process.

#include "common/env.hpp"
#include "common/process.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test {

// Runs the driver once with `args`, its standard input empty, in `cwd` (this
// process's folder when none), with `env` laid over this process's
// environment. CORVANE_STORAGE_PATH is left out so that each call's
// storagePath decides.
inline process::Result run_invoke(const std::vector<std::string>& args,
                                  std::optional<std::string> cwd = std::nullopt,
                                  const std::map<std::string, std::string>& env = {}) {
  auto full = env::snapshot();
  full.erase("CORVANE_STORAGE_PATH");
  for (const auto& [key, value] : env) full[key] = value;
  auto result = process::run(
      {.program = CORVANE_INVOKE_PATH, .args = args, .cwd = std::move(cwd), .env = full});
  EXPECT_TRUE(result) << result.error();
  return result ? *result : process::Result{.exit_code = -1};
}

// The lines of the driver's output, without their line feeds.
inline std::vector<std::string> output_lines(std::string_view out) {
  std::vector<std::string> lines;
  while (!out.empty()) {
    const auto end = out.find('\n');
    lines.emplace_back(out.substr(0, end));
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return lines;
}

}  // namespace corvane::test
