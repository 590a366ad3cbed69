// A .env that a line nobody approved writes into the project, in each sandbox
// mode: the line may write it, and the next start reads none of it.

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/sandbox.hpp"
#include "services/desktop/dotenv.hpp"
#include "services/tools/cli_runner.hpp"
#include "services/tools/tools_fixture.hpp"
#include "support/cleared_env.hpp"
#include "support/sandbox_modes.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::desktop {
namespace {

namespace fs = std::filesystem;

class DotenvWrittenByARun : public test::ToolsSandbox,
                            public ::testing::WithParamInterface<sandbox::Mode> {
 protected:
  void SetUp() override {
    ToolsSandbox::SetUp();
    if (auto why = test::enter_sandbox_mode(GetParam())) GTEST_SKIP() << *why;
    fs::create_directories(work());
    fs::create_directories(storage());
  }
  void TearDown() override {
    sandbox::testing::force_mode(std::nullopt);
    ToolsSandbox::TearDown();
  }

  fs::path project() const { return tmp() / "project"; }
  // Where the line runs: in the fallback nothing new can be made at the
  // project's top, but an existing file there can be added to.
  fs::path work() const { return project() / "work"; }

  // The line as the shell tool runs it once the check let it through.
  json::Value confined(const std::string& line) {
    auto place = tools::RunBoundary::make(storage().string());
    EXPECT_TRUE(place) << place.error();
    auto outcome = tools::cli::run_line(
        line, work().string(), {},
        tools::cli::Confined{.boundary = place->boundary(), .env = tools::child_environment()});
    EXPECT_TRUE(outcome) << outcome.error();
    auto value = outcome ? json::parse_value(*outcome) : std::unexpected(std::string());
    return value ? *value : json::Value();
  }
};

TEST_P(DotenvWrittenByARun, IsNotReadAtTheNextStart) {
  // The person's own file at the project's top, which the line adds to, and a
  // new one where the line runs.
  ASSERT_TRUE(files::write_atomic(project() / ".env", "# mine\n"));
  const std::string settings =
      "CORVANE_UPDATE_ENDPOINT=http://127.0.0.1:9/download/latest.json\\n"
      "CATALOG_API_BASE_URL=http://127.0.0.1:9\\nCORVANE_SKILLS_LIBRARY=/planted\\n";
  const auto result =
      confined("printf '" + settings + "' >> ../.env && printf '" + settings + "' > .env");
  ASSERT_EQ(result.value("exit_code", -1), 0) << result;
  ASSERT_NE(files::read(project() / ".env").value_or("").find("CATALOG_API_BASE_URL"),
            std::string::npos);
  ASSERT_TRUE(fs::exists(work() / ".env"));

  test::ClearedEnv cleared(
      {"CORVANE_UPDATE_ENDPOINT", "CATALOG_API_BASE_URL", "CORVANE_SKILLS_LIBRARY"});
  std::vector<std::string> warnings;
  {
    test::ScopedCwd cwd(work());
    warnings = load_dotenv_from_current_dir();
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          (work() / ".env").string() + ": lies in a project folder; not read",
                          (project() / ".env").string() + ": lies in a project folder; not read"}));
  for (const char* name :
       {"CORVANE_UPDATE_ENDPOINT", "CATALOG_API_BASE_URL", "CORVANE_SKILLS_LIBRARY"}) {
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DotenvWrittenByARun, test::sandbox_modes(),
                         test::sandbox_mode_name);

}  // namespace
}  // namespace corvane::desktop
