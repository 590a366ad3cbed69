/*
 * Checks the .env loader in stages: the text parser, the search upwards for a file, the load that
 * sets process variables and returns warnings, and last the README text describing it. Search and
 * load tests build small folder trees under a temporary folder. Loading depends on the process's
 * environment and working directory, so the tests clear the variables they look at and enter the
 * start folder through a scoped object. Warnings are compared as whole strings and in order, so a
 * change of wording has to be made here and in the README as well.
 */
#include "services/desktop/dotenv.hpp"

#include "common/files.hpp"
#include "support/cleared_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace corvane;
using namespace corvane::desktop;

// Line numbers count from 1, and blank and comment lines count too.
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

// The folders of one layout, made in a temporary folder: entries ending in
// "/" are folders, "name->target" a link, anything else a file.
void make_layout(const std::filesystem::path& root, const std::vector<std::string>& entries) {
  // Entries are made in the order given, so a link has to come after the folder that holds it:
  // only the plain file case creates missing parents.
  for (const auto& entry : entries) {
    if (const auto arrow = entry.find("->"); arrow != std::string::npos) {
      // Both sides are taken relative to `root`, so the link holds the full path of its target and
      // does not depend on where the link lies.
      std::filesystem::create_symlink(root / entry.substr(arrow + 2),
                                      root / entry.substr(0, arrow));
    } else if (entry.ends_with('/')) {
      std::filesystem::create_directories(root / entry);
    } else {
      std::filesystem::create_directories((root / entry).parent_path());
      // A failed ASSERT leaves this helper only; the calling test goes on and fails in its own
      // checks.
      ASSERT_TRUE(files::write_atomic(root / entry, "X=1\n"));
    }
  }
}

// Which ".env" is used from a start folder, and which nearer ones are passed
// over because a project folder (one holding ".corvane") holds them.
TEST(DotenvFind, TakesTheNearestFileOutsideEveryProjectFolder) {
  // Paths are relative to the temporary folder. `passed` lists the skipped files nearest first,
  // and `home` names a folder that need not exist in the layout.
  struct Case {
    const char* what;
    std::vector<std::string> layout;
    std::string start;
    std::optional<std::string> file;
    std::vector<std::string> passed;
    std::string home = "home";
  };
  // The first layout has a folder named ".env" at "a/b", which does not count as a file, so the
  // search climbs on to "a/.env". From "p/sub" both files inside the project are passed over, and
  // the one above it is used. In the last layout the link lies outside the project but its target
  // lies inside: the target decides, while the reported path is the link's.
  const std::vector<Case> cases = {
      {"a parent's file", {"a/.env", "a/b/c/", "a/b/.env/"}, "a/b/c", "a/.env", {}},
      {"the start folder's own", {"a/.env", "a/b/.env"}, "a/b", "a/b/.env", {}},
      {"a project's top", {"p/.corvane/", "p/.env"}, "p", std::nullopt, {"p/.env"}},
      {"a folder under a project",
       {"p/.corvane/", "p/sub/.env", "p/sub/deep/"},
       "p/sub/deep",
       std::nullopt,
       {"p/sub/.env"}},
      {"a .corvane file marks a project too",
       {"p/.corvane", "p/.env"},
       "p",
       std::nullopt,
       {"p/.env"}},
      {"the person's file above the project",
       {".env", "p/.corvane/", "p/.env", "p/sub/.env"},
       "p/sub",
       ".env",
       {"p/sub/.env", "p/.env"}},
      {"the home folder's .corvane makes no project",
       {"home/.corvane/", "home/work/.env"},
       "home/work",
       "home/work/.env",
       {}},
      {"a link outside leading into a project",
       {"p/.corvane/", "p/settings", "s/", "s/.env->p/settings"},
       "s",
       std::nullopt,
       {"s/.env"}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps a file of one layout from being found in the next.
    test::TempDir dir;
    make_layout(dir.path(), c.layout);
    const auto found = find_dotenv(dir.path() / c.start, dir.path() / c.home);
    EXPECT_EQ(found.file, c.file ? std::optional(dir.path() / *c.file) : std::nullopt) << c.what;
    std::vector<std::filesystem::path> passed;
    for (const auto& p : c.passed) passed.push_back(dir.path() / p);
    // Compared as a list, so the order from the start folder upwards is checked along with the
    // paths.
    EXPECT_EQ(found.in_projects, passed) << c.what;
  }
}

using test::ClearedEnv;

// Keeps an unset variable (nullopt) apart from one that is set to an empty string.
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
  // One warning for the whole file: the LD_PRELOAD line after the bad one gets none of its own.
  EXPECT_EQ(
      load_dotenv_from_current_dir(),
      std::vector<std::string>{file.string() + ": line 2 is malformed; the whole file is ignored"});
  // The valid first line is not applied either, so a file is used whole or not at all.
  EXPECT_EQ(env_value("CORVANE_SKILLS_LIBRARY"), std::nullopt);
}

TEST(DotenvLoad, SetsMissingVariablesAndKeepsExistingOnes) {
  test::TempDir dir;
  // Both variables have to be unset at the start, because the loader keeps a value the process
  // already has. The one the process is to own is set again below, before the load.
  ClearedEnv cleared({"CORVANE_SKILLS_LIBRARY", "CORVANE_STORAGE_PATH"});
  ASSERT_TRUE(files::write_atomic(dir.path() / ".env",
                                  "CORVANE_SKILLS_LIBRARY=from-file\nCORVANE_STORAGE_PATH=file\n"));
  ::setenv("CORVANE_STORAGE_PATH", "process", 1);
  {
    // The loader takes its start folder from the working directory, so the change lasts only for
    // the call.
    test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(load_dotenv_from_current_dir(), std::vector<std::string>{});
  }
  EXPECT_EQ(env_value("CORVANE_SKILLS_LIBRARY"), "from-file");
  EXPECT_EQ(env_value("CORVANE_STORAGE_PATH"), "process");
}

// Each key of one file, and whether loading it sets the variable. The
// settings table's keys are taken; a program to run, where updates come from
// and their key, the loader's and the toolkit's variables, and near-misses of
// a setting's name are not, each named on its own line.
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
      {"CORVANE_UPDATE_ENDPOINT", false},
      {"CORVANE_UPDATE_PUBKEY", false},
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
    // Each value carries its own key, so a value that landed in the wrong variable would show.
    text += fmt::format("{}=value-of-{}\n", c.key, c.key);
  }
  // The refused names are cleared as well: an LD_LIBRARY_PATH inherited from the shell would
  // otherwise fail the check that it stays unset.
  ClearedEnv cleared(names);
  test::TempDir dir;
  const auto file = dir.path() / ".env";
  ASSERT_TRUE(files::write_atomic(file, text));
  std::vector<std::string> warnings;
  {
    test::ScopedCwd cwd(dir.path());
    warnings = load_dotenv_from_current_dir();
  }
  // Built in the order of `cases`, which is also the order of the lines in the file, so the
  // warnings have to follow the file.
  std::vector<std::string> expected_warnings;
  for (const auto& c : cases) {
    EXPECT_EQ(env_value(c.key), c.taken ? std::optional("value-of-" + c.key) : std::nullopt)
        << c.key;
    // The predicate and the loader have to agree on each key, since the README test relies on the
    // predicate alone for its table.
    EXPECT_EQ(dotenv_may_set(c.key), c.taken) << c.key;
    if (!c.taken) {
      expected_warnings.push_back(file.string() + ": " + c.key +
                                  " is not a setting a .env file may give; ignored");
    }
  }
  EXPECT_EQ(warnings, expected_warnings);
}

// A project's file is passed over and named, at the project's top and below
// it; the nearest file outside (here the temporary folder's) is read instead.
// Outside every project the start folder's own file is read.
TEST(DotenvLoad, AFileInAProjectFolderIsNotRead) {
  // `passed` is the file expected to be skipped, or nullopt when the start folder's own file is to
  // be read. `catalog` and `skills` are the two variables' values after the load.
  struct Case {
    std::vector<std::string> layout;
    std::string start;
    std::optional<std::string> passed;
    std::optional<std::string> catalog;
    std::string skills;
  };
  // The second case starts one folder below the file, so the search has to climb within the
  // project, pass the file over and still go on to the top.
  const std::vector<Case> cases = {
      {{"p/.corvane/", "p/"}, "p", "p/.env", std::nullopt, "/person"},
      {{"p/.corvane/", "p/sub/deep/"}, "p/sub/deep", "p/sub/.env", std::nullopt, "/person"},
      {{"o/"}, "o", std::nullopt, "http://127.0.0.1:9", "/planted"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    ClearedEnv cleared({"CATALOG_API_BASE_URL", "CORVANE_SKILLS_LIBRARY"});
    make_layout(dir.path(), c.layout);
    ASSERT_TRUE(files::write_atomic(dir.path() / ".env", "CORVANE_SKILLS_LIBRARY=/person\n"));
    // Without a skipped file the settings go into the start folder itself: "o" gives "o/.env".
    const auto planted = dir.path() / c.passed.value_or(c.start + "/.env");
    // CATALOG_API_BASE_URL is in this file alone, so it shows whether anything was taken from it.
    // CORVANE_SKILLS_LIBRARY is in both files and tells which one was read.
    ASSERT_TRUE(files::write_atomic(
        planted, "CATALOG_API_BASE_URL=http://127.0.0.1:9\nCORVANE_SKILLS_LIBRARY=/planted\n"));
    std::vector<std::string> warnings;
    {
      test::ScopedCwd cwd(dir.path() / c.start);
      warnings = load_dotenv_from_current_dir();
    }
    std::vector<std::string> expected;
    if (c.passed) expected.push_back(planted.string() + ": lies in a project folder; not read");
    EXPECT_EQ(warnings, expected) << c.start;
    EXPECT_EQ(env_value("CATALOG_API_BASE_URL"), c.catalog) << c.start;
    EXPECT_EQ(env_value("CORVANE_SKILLS_LIBRARY"), c.skills) << c.start;
  }
}

// The README's Settings section: the second column of its table names `.env`
// exactly for the keys a file may give, every setting has a row, and each
// line it quotes is one the loader writes.
TEST(DotenvReadme, TheSettingsSectionSaysWhatTheLoaderDoes) {
  auto readme = files::read(std::filesystem::path(CORVANE_SOURCE_ROOT) / "README.md");
  ASSERT_TRUE(readme) << readme.error();
  const auto from = readme->find("\n## Settings\n");
  ASSERT_NE(from, std::string::npos);
  // The search for the next heading starts one character on, or it would find this one again. If
  // Settings is the last section, the length runs past the end and substr stops at the end of the
  // text.
  const std::string section = readme->substr(from, readme->find("\n## ", from + 1) - from);

  std::vector<std::string> rows_keys;
  size_t at = 0;
  // Only rows whose first cell opens with a backtick match, which leaves out the table's header
  // and divider.
  while ((at = section.find("\n| `", at)) != std::string::npos) {
    const auto end = section.find('\n', at + 1);
    const std::string row = section.substr(at + 1, end - at - 1);
    // Stays on the newline that ends the row, because the next match has to begin with it.
    at = end;
    const auto second = row.find(" | ");
    const auto third = row.find(" | ", second + 3);
    ASSERT_NE(third, std::string::npos) << row;
    // Skips the "| " that opens the row, leaving the text of the first cell.
    const std::string keys = row.substr(2, second - 2);
    const std::string sources = row.substr(second + 3, third - second - 3);
    // One cell may name several keys. Each pass takes the text between a pair of backticks and
    // goes on behind the closing one, so "`A`, `B`" gives A and then B.
    for (size_t k = keys.find('`'); k != std::string::npos; k = keys.find('`', k + 1)) {
      const auto close = keys.find('`', k + 1);
      const std::string key = keys.substr(k + 1, close - k - 1);
      k = close;
      rows_keys.push_back(key);
      EXPECT_EQ(sources.find("`.env`") != std::string::npos, dotenv_may_set(key)) << row;
    }
  }
  // Sorting leaves the README free to order its rows. A key listed twice still fails, as the lists
  // have to be equal.
  std::ranges::sort(rows_keys);
  EXPECT_EQ(rows_keys,
            (std::vector<std::string>{"CATALOG_API_BASE_URL", "CORVANE_GITHUB_API_BASE",
                                      "CORVANE_LLM_SERVER_URL", "CORVANE_OPENER",
                                      "CORVANE_SKILLS_LIBRARY", "CORVANE_STORAGE_PATH",
                                      "CORVANE_UPDATE_ENDPOINT", "CORVANE_UPDATE_PUBKEY"}));

  // Each kind of line, as the loader writes it for a real file.
  struct Quoted {
    std::vector<std::string> layout;
    std::string file;
    std::string text;
  };
  for (const auto& q : std::vector<Quoted>{
           {{"p/.corvane/"}, "p/.env", "CATALOG_API_BASE_URL=x\n"},
           {{"o/"}, "o/.env", "LD_PRELOAD=x\n"},
           {{"o/"}, "o/.env", "A=1\n\nnot a setting\n"},
       }) {
    test::TempDir dir;
    ClearedEnv cleared({"CATALOG_API_BASE_URL"});
    make_layout(dir.path(), q.layout);
    const auto file = dir.path() / q.file;
    ASSERT_TRUE(files::write_atomic(file, q.text));
    std::vector<std::string> warnings;
    {
      test::ScopedCwd cwd(file.parent_path());
      warnings = load_dotenv_from_current_dir();
    }
    // Stops here on any other count, because the first warning is read next.
    ASSERT_EQ(warnings.size(), 1u) << q.text;
    std::string quoted = "`corvane: " + warnings[0] + "`";
    // The real path differs on each run, so it is replaced by the one the README prints.
    quoted.replace(quoted.find(file.string()), file.string().size(), "/path/.env");
    EXPECT_NE(section.find(quoted), std::string::npos) << quoted;
  }
}

}  // namespace
