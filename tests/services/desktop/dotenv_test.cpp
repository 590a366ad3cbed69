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
  std::expected<EnvPairs, size_t> pairs;  // else the first bad line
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
                    DotenvCase{"A=1\n\n# c\nno equals sign\nB=2\n", std::unexpected(4u)},
                    DotenvCase{"1A=x", std::unexpected(1u)},
                    DotenvCase{"A-B=x", std::unexpected(1u)}, DotenvCase{"=x", std::unexpected(1u)},
                    DotenvCase{"A='open", std::unexpected(1u)},
                    DotenvCase{"A=1\r\nB=\"open\\\"", std::unexpected(2u)},
                    DotenvCase{"A=\"x\" junk", std::unexpected(1u)}));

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

TEST(DotenvLoad, AMalformedLineLeavesTheWholeFileUnusedAndIsNamed) {
  test::TempDir dir;
  const auto file = dir.path() / ".env";
  ASSERT_TRUE(files::write_atomic(file, "CORVANE_DOTENV_TEST_GOOD=1\nnot a setting\n"));
  test::ScopedCwd cwd(dir.path());
  EXPECT_EQ(load_dotenv_from_current_dir(),
            file.string() + ": line 2 is malformed; the whole file is ignored");
  EXPECT_EQ(std::getenv("CORVANE_DOTENV_TEST_GOOD"), nullptr);
}

TEST(DotenvLoad, SetsMissingVariablesAndKeepsExistingOnes) {
  test::TempDir dir;
  ASSERT_TRUE(files::write_atomic(
      dir.path() / ".env", "CORVANE_DOTENV_TEST_NEW=from-file\nCORVANE_DOTENV_TEST_OLD=file\n"));
  ::setenv("CORVANE_DOTENV_TEST_OLD", "process", 1);
  {
    test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(load_dotenv_from_current_dir(), std::nullopt);
  }
  const char* added = std::getenv("CORVANE_DOTENV_TEST_NEW");
  EXPECT_STREQ(added, "from-file");
  EXPECT_STREQ(std::getenv("CORVANE_DOTENV_TEST_OLD"), "process");
  ::unsetenv("CORVANE_DOTENV_TEST_NEW");
  ::unsetenv("CORVANE_DOTENV_TEST_OLD");
}

}  // namespace
