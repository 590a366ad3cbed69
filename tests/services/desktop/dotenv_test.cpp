#include "services/desktop/dotenv.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
using namespace corvane;
using namespace corvane::desktop;

struct DotenvCase {
  std::string text;
  std::optional<EnvPairs> pairs;
};
// Names the case by its input in test listings.
void PrintTo(const DotenvCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.text);
}

class DotenvParse : public testing::TestWithParam<DotenvCase> {};

TEST_P(DotenvParse, ReadsPairsOrRefusesTheFile) {
  EXPECT_EQ(parse_dotenv(GetParam().text), GetParam().pairs) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Dotenv, DotenvParse,
    testing::Values(DotenvCase{"", EnvPairs{}},
                    DotenvCase{"# comment\n\n   \nA=1\r\nexport B_2.x = two words  # note\n",
                               EnvPairs{{"A", "1"}, {"B_2.x", "two words"}}},
                    DotenvCase{"URL=http://h/#frag\nEMPTY=\nHASH= #only comment\n",
                               EnvPairs{{"URL", "http://h/#frag"}, {"EMPTY", ""}, {"HASH", ""}}},
                    DotenvCase{"S='a \\n $b # c'  # note\n", EnvPairs{{"S", "a \\n $b # c"}}},
                    DotenvCase{R"(D="l1\nl2\t\"q\" \\ \$x \w")",
                               EnvPairs{{"D", "l1\nl2\t\"q\" \\ $x \\w"}}},
                    DotenvCase{"export=1", EnvPairs{{"export", "1"}}},
                    DotenvCase{"A=1\nno equals sign\n", std::nullopt},
                    DotenvCase{"1A=x", std::nullopt}, DotenvCase{"A-B=x", std::nullopt},
                    DotenvCase{"=x", std::nullopt}, DotenvCase{"A='open", std::nullopt},
                    DotenvCase{"A=\"open\\\"", std::nullopt},
                    DotenvCase{"A=\"x\" junk", std::nullopt}));

TEST(DotenvFind, LooksInTheFolderThenItsParents) {
  test::TempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  std::filesystem::create_directories(deep);
  std::filesystem::create_directories(dir.path() / "a" / "b" / ".env");  // a folder is no file
  ASSERT_TRUE(files::write_atomic(dir.path() / "a" / ".env", "X=1"));
  EXPECT_EQ(find_dotenv(deep), dir.path() / "a" / ".env");

  ASSERT_TRUE(files::write_atomic(deep / ".env", "X=2"));
  EXPECT_EQ(find_dotenv(deep), deep / ".env");
}

TEST(DotenvLoad, SetsMissingVariablesAndKeepsExistingOnes) {
  test::TempDir dir;
  ASSERT_TRUE(files::write_atomic(
      dir.path() / ".env", "CORVANE_DOTENV_TEST_NEW=from-file\nCORVANE_DOTENV_TEST_OLD=file\n"));
  ::setenv("CORVANE_DOTENV_TEST_OLD", "process", 1);
  {
    test::ScopedCwd cwd(dir.path());
    load_dotenv_from_current_dir();
  }
  const char* added = std::getenv("CORVANE_DOTENV_TEST_NEW");
  EXPECT_STREQ(added, "from-file");
  EXPECT_STREQ(std::getenv("CORVANE_DOTENV_TEST_OLD"), "process");
  ::unsetenv("CORVANE_DOTENV_TEST_NEW");
  ::unsetenv("CORVANE_DOTENV_TEST_OLD");
}

}  // namespace
