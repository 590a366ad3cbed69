#include "services/desktop/dotenv.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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

// Clears the variables a test loads into the real environment, and puts
// their earlier values back when it ends.
class ClearedEnv {
 public:
  explicit ClearedEnv(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& name : names_) {
      const char* value = std::getenv(name.c_str());
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name.c_str());
    }
  }
  ~ClearedEnv() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }
  ClearedEnv(const ClearedEnv&) = delete;
  ClearedEnv& operator=(const ClearedEnv&) = delete;

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(DotenvLoad, AMalformedLineLeavesTheWholeFileUnusedAndIsNamed) {
  test::TempDir dir;
  ClearedEnv cleared({"CORVANE_SKILLS_LIBRARY"});
  const auto file = dir.path() / ".env";
  ASSERT_TRUE(
      files::write_atomic(file, "CORVANE_SKILLS_LIBRARY=/s\nnot a setting\nLD_PRELOAD=x\n"));
  test::ScopedCwd cwd(dir.path());
  EXPECT_EQ(
      load_dotenv_from_current_dir(),
      std::vector<std::string>{file.string() + ": line 2 is malformed; the whole file is ignored"});
  EXPECT_EQ(env_value("CORVANE_SKILLS_LIBRARY"), std::nullopt);
}

TEST(DotenvLoad, SetsMissingVariablesAndKeepsExistingOnes) {
  test::TempDir dir;
  ClearedEnv cleared({"CORVANE_SKILLS_LIBRARY", "CORVANE_STORAGE_PATH"});
  ASSERT_TRUE(files::write_atomic(dir.path() / ".env",
                                  "CORVANE_SKILLS_LIBRARY=from-file\nCORVANE_STORAGE_PATH=file\n"));
  ::setenv("CORVANE_STORAGE_PATH", "process", 1);
  {
    test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(load_dotenv_from_current_dir(), std::vector<std::string>{});
  }
  EXPECT_EQ(env_value("CORVANE_SKILLS_LIBRARY"), "from-file");
  EXPECT_EQ(env_value("CORVANE_STORAGE_PATH"), "process");
}

// Each key of one file, and whether loading it sets the variable. The
// settings table's keys are taken; a program to run, the loader's and the
// toolkit's variables, and near-misses of a setting's name are not, each
// named on its own line.
TEST(DotenvLoad, TakesOnlyTheSettingsTableKeys) {
  struct KeyCase {
    std::string key;
    bool taken;
  };
  const std::vector<KeyCase> cases = {
      {"CATALOG_API_BASE_URL", true},
      {"CORVANE_LLM_SERVER_URL", true},
      {"CORVANE_GITHUB_API_BASE", true},
      {"CORVANE_SKILLS_LIBRARY", true},
      {"CORVANE_STORAGE_PATH", true},
      {"CORVANE_UPDATE_ENDPOINT", true},
      {"CORVANE_UPDATE_PUBKEY", true},
      {"CORVANE_OPENER", false},
      {"LD_PRELOAD", false},
      {"LD_LIBRARY_PATH", false},
      {"GTK_MODULES", false},
      {"GIO_EXTRA_MODULES", false},
      {"WEBKIT_EXEC_PATH", false},
      {"corvane_storage_path", false},
      {"CORVANE_STORAGE_PATH_X", false},
  };
  std::vector<std::string> names;
  std::string text;
  for (const auto& c : cases) {
    names.push_back(c.key);
    text += fmt::format("{}=value-of-{}\n", c.key, c.key);
  }
  ClearedEnv cleared(names);
  test::TempDir dir;
  const auto file = dir.path() / ".env";
  ASSERT_TRUE(files::write_atomic(file, text));
  std::vector<std::string> warnings;
  {
    test::ScopedCwd cwd(dir.path());
    warnings = load_dotenv_from_current_dir();
  }
  std::vector<std::string> expected_warnings;
  for (const auto& c : cases) {
    EXPECT_EQ(env_value(c.key), c.taken ? std::optional("value-of-" + c.key) : std::nullopt)
        << c.key;
    EXPECT_EQ(dotenv_may_set(c.key), c.taken) << c.key;
    if (!c.taken) {
      expected_warnings.push_back(file.string() + ": " + c.key +
                                  " is not a setting a .env file may give; ignored");
    }
  }
  EXPECT_EQ(warnings, expected_warnings);
}

}  // namespace
