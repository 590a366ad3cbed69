/*
 * Runs cli_find against fake npx scripts in a temporary folder that makes up the entire search
 * path, and checks either the text it returns or its error. One table covers argument passing,
 * untouched output, failing exits, death by a signal and a missing npx.
 */
#include "services/skills/search.hpp"

#include "common/env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;

TEST(SkillSearchTest, RunsNpxWithTheQueryAsOneArgument) {
  test::TempDir dir;
  env::set("PATH", dir.path().string());
  struct Case {
    std::optional<std::string> script;  // no script: npx is missing
    std::string query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"printf '[%s]' \"$@\"\n", "pdf; rm -rf $HOME 'x'", "[skills][find][pdf; rm -rf $HOME 'x']"},
      {"exit 0\n", "q", ""},
      {"printf ' out \\n'\n", "q", " out \n"},
      {"printf '\\n  \\n' >&2; exit 1\n", "q", "error:skills find failed: "},
      {"echo '  no network ' >&2; exit 3\n", "q", "error:skills find failed: no network"},
      {"kill -9 $$\n", "q", "error:skills find failed: "},
      {std::nullopt, "q", "error:npx is not available. Install Node.js to use skills search."},
  };
  for (const auto& c : cases) {
    // The old script goes first: the last case writes none and would otherwise still find the one
    // before it.
    stdfs::remove(dir.path() / "npx");
    if (c.script) {
      std::ofstream(dir.path() / "npx") << "#!/bin/sh\n" << *c.script;
      ::chmod((dir.path() / "npx").c_str(), 0755);
    }
    auto r = cli_find(c.query);
    EXPECT_EQ(r ? *r : "error:" + r.error(), c.expected) << c.script.value_or("(missing)");
  }
  env::reset_for_tests();
}

}  // namespace
}  // namespace corvane::skills
