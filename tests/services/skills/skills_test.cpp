/*
 * Checks listing, installing, configuring and removing skills on real folders under a temporary
 * directory. The fixture points the library and the search path there through environment
 * overrides, so tests fill the library or the root with small files, call the functions and then
 * look at results and at what is on disk. Several tests run a table of cases against the same
 * root, which means later rows also cover installing over an earlier result. The last tests go
 * through the command host and through child processes killed in the middle of a write.
 */
#include "services/skills/skills.hpp"

#include "common/env.hpp"
#include "support/killed_child.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;

// Makes missing parent folders, and truncates a file that exists, so tests can overwrite a
// manifest or a program by calling it again.
void write_file(const stdfs::path& p, const std::string& content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes both files the walk wants to see: a folder with SKILL.md but no manifest.yaml is walked
// into, not listed.
void make_skill(const stdfs::path& dir, const std::string& manifest = "name: x\n") {
  write_file(dir / "manifest.yaml", manifest);
  write_file(dir / "SKILL.md", "# skill\n");
}

// Puts fake programs (shell scripts) first on the search path.
void fake_program(const stdfs::path& bin, const std::string& name, const std::string& body) {
  write_file(bin / name, "#!/bin/sh\n" + body);
  ::chmod((bin / name).c_str(), 0755);
}

class SkillsTest : public ::testing::Test {
 protected:
  // The search path becomes bin alone, so an npm installed on the machine is not found and a test
  // without a fake one sees it as missing. The library folder is named here but not created; tests
  // that need it make it by adding skills.
  void SetUp() override {
    env::set("CORVANE_SKILLS_LIBRARY", library().string());
    env::set("PATH", bin().string());
    stdfs::create_directories(bin());
  }
  void TearDown() override { env::reset_for_tests(); }

  stdfs::path library() const { return dir_.path() / "library"; }
  stdfs::path root() const { return dir_.path() / "root"; }
  stdfs::path bin() const { return dir_.path() / "bin"; }

  test::TempDir dir_;
};

TEST_F(SkillsTest, WalkListsSkillsSortedAndSurvivesLinkLoops) {
  make_skill(library() / "b" / "pdf");
  make_skill(library() / "a" / "pdf");
  make_skill(library() / "zeta");
  make_skill(library() / "zeta" / "inner");         // inside a skill: not listed
  write_file(library() / "docs" / "SKILL.md", "");  // no manifest: walked into
  make_skill(library() / "docs" / "nested");
  make_skill(library() / ".hidden");
  // The target is relative to docs, so the link leads back to the library itself, and a walk that
  // followed it without a check would not end.
  stdfs::create_directory_symlink("..", library() / "docs" / "loop");

  auto skills = list_available();
  std::vector<std::string> tools;
  for (const auto& s : skills) tools.push_back(s.short_name + "=" + s.tool_name);
  // Six skills were made; zeta/inner lies inside another skill and .hidden starts with a dot,
  // which leaves four.
  ASSERT_EQ(skills.size(), 4u);
  EXPECT_EQ(tools[0], "nested=docs/nested");
  // Both entries are called pdf, one from a and one from b. Just the short name is compared, so
  // the order between the two is not pinned.
  EXPECT_EQ(skills[1].short_name, "pdf");
  EXPECT_EQ(skills[2].short_name, "pdf");
  EXPECT_EQ(tools[3], "zeta=zeta");
  EXPECT_EQ(skills[3].source_dir, (library() / "zeta").string());
}

TEST_F(SkillsTest, InstallCopiesWritesDescriptorAndMatchesNames) {
  // The three keys differ on purpose: ACCOUNT is not required yet still ends up in secretKeys,
  // while 12 is not a string and is left out. The descriptor keeps the manifest's order, TOKEN
  // before ACCOUNT.
  make_skill(library() / "group" / "mail",
             "config:\n  keys:\n    TOKEN: {required: true}\n    ACCOUNT: {}\n    12: {}\n");
  // A node_modules folder at the top of the skill must stay behind, while a plain file of that
  // name under lib must be copied.
  write_file(library() / "group" / "mail" / "node_modules" / "x.js", "x");
  write_file(library() / "group" / "mail" / "lib" / "node_modules", "file");
  make_skill(library() / "plain");

  struct Case {
    std::string requested;
    std::string expected;  // "name|tool" or the error text
  };
  // The prefixed spelling reaches the grouped skill, even with the prefix doubled, but not the
  // ungrouped one. The error repeats the name as it was requested and lists the short names. Three
  // rows install mail into the same root, so installing over an existing copy has to succeed.
  const std::vector<Case> cases = {
      {"mail", "mail|group/mail"},
      {"group/mail", "mail|group/mail"},
      {"@corvane/@corvane/mail", "mail|group/mail"},
      {"@corvane/plain", "Skill \"@corvane/plain\" not found. Available: mail, plain"},
      {"plain", "plain|plain"},
  };
  for (const auto& c : cases) {
    auto r = install_global_skill(root(), c.requested);
    EXPECT_EQ(r ? r->skill_name + "|" + r->tool_name : r.error(), c.expected) << c.requested;
  }

  const auto dest = root() / "skills" / "mail";
  EXPECT_FALSE(stdfs::exists(dest / "node_modules"));
  EXPECT_TRUE(stdfs::is_regular_file(dest / "lib" / "node_modules"));
  // Compared byte for byte: object keys sorted, two spaces of indent and no newline at the end.
  EXPECT_EQ(read_file(dest / "skill.json"), R"({
  "description": "Global skill: group/mail",
  "name": "mail",
  "tools": [
    {
      "name": "group/mail",
      "secretKeys": [
        "TOKEN",
        "ACCOUNT"
      ]
    }
  ]
})");
  EXPECT_EQ(list_installed(root()).value(), (std::vector<std::string>{"mail", "plain"}));
}

TEST_F(SkillsTest, EmptyLibraryNamesNothing) {
  // Nothing has created the library folder at this point, so a missing library counts as an empty
  // one, not as an error.
  EXPECT_TRUE(list_available().empty());
  EXPECT_EQ(install_global_skill(root(), "x").error(), "Skill \"x\" not found. Available: ");
}

TEST_F(SkillsTest, NpmStepTable) {
  make_skill(library() / "npmskill");
  write_file(library() / "npmskill" / "package.json", "{}");
  struct Case {
    std::optional<std::string> script;  // no script: npm is missing
    std::string expected;               // "" for success
  };
  // A failing npm is reported when its error output carries the 404 text, and that output is
  // passed on untrimmed, trailing space and newline included. A plain exit 1 with other text, or a
  // death by signal, still counts as an installed skill. A missing npm has its own message.
  const std::vector<Case> cases = {
      {"[ \"$1\" = install ] && [ -f package.json ] && exit 0; exit 9\n", ""},
      {"echo 'npm ERR! 404 Not Found ' >&2; exit 1\n",
       "npm install failed for npmskill: npm ERR! 404 Not Found \n"},
      {"echo 'something else' >&2; exit 1\n", ""},
      {"kill -9 $$\n", ""},
      {std::nullopt, "npm is not available. Ensure Node.js and npm are installed."},
  };
  for (const auto& c : cases) {
    // Without this the last row, which has no script, would run the one left by the row before.
    stdfs::remove(bin() / "npm");
    if (c.script) fake_program(bin(), "npm", *c.script);
    auto r = install_global_skill(root(), "npmskill");
    EXPECT_EQ(r ? "" : r.error(), c.expected) << c.script.value_or("(missing)");
    // Holds for the failing rows too: an error from the npm step does not take the copied skill or
    // its descriptor away.
    EXPECT_TRUE(stdfs::exists(root() / "skills" / "npmskill" / "skill.json"));
  }
}

TEST_F(SkillsTest, ListAndUninstall) {
  // The root does not exist yet, and that lists as empty instead of failing.
  EXPECT_EQ(list_installed(root()).value(), std::vector<std::string>{});
  stdfs::create_directories(root() / "skills" / "b");
  stdfs::create_directories(root() / "skills" / "a");
  stdfs::create_directories(root() / "skills" / ".git");
  write_file(root() / "skills" / "file", "");
  stdfs::create_directory_symlink(root() / "skills" / "a", root() / "skills" / "link");
  // Real folders count, in sorted order; the dot folder, the plain file and the link to a folder
  // do not.
  EXPECT_EQ(list_installed(root()).value(), (std::vector<std::string>{"a", "b"}));

  // A link can be uninstalled although the list leaves it out.
  EXPECT_TRUE(uninstall_global_skill(root(), "link").has_value());
  EXPECT_TRUE(stdfs::exists(root() / "skills" / "a"));  // the link went, not its target
  EXPECT_TRUE(uninstall_global_skill(root(), "a").has_value());
  // Removing what is not there succeeds, so a repeated uninstall is harmless.
  EXPECT_TRUE(uninstall_global_skill(root(), "missing").has_value());
  // Each name is empty, means the folder itself or its parent, or holds a separator or a NUL. The
  // last one is built with an explicit length, as a plain literal would end at the NUL and be just
  // "a".
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(uninstall_global_skill(root(), bad).has_value()) << bad;
  }
  // Had "." or the empty name been joined to the path and removed, b would be gone with the whole
  // folder.
  EXPECT_TRUE(stdfs::exists(root() / "skills" / "b"));

  stdfs::remove_all(root() / "skills");
  write_file(root() / "skills", "");
  // Unlike a missing folder, a file in its place is an error.
  EXPECT_EQ(list_installed(root()).error(), "Not a directory (os error 20)");
}

// A tree far deeper than the process may hold descriptors open goes: the
// removal does not keep one open per level.
TEST_F(SkillsTest, UninstallRemovesTreesDeeperThanTheDescriptorLimit) {
  const auto top = root() / "skills" / "deep";
  stdfs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  // Each level holds a file f and the next folder d. They are made relative to the parent's
  // descriptor, so building the tree needs no more than a few descriptors at once. A failed open
  // gives a negative fd, ends the loop and is caught by the assertion after it.
  for (int level = 0; level < 1100 && fd >= 0; ++level) {
    ::mkdirat(fd, "d", 0755);
    ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // The child is opened before its parent is closed, because openat needs the parent's
    // descriptor.
    fd = next;
  }
  ASSERT_GE(fd, 0);
  ::close(fd);

  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  // The copy keeps the hard limit, and lowering just the soft one lets the process raise it again
  // afterwards. With 64 descriptors against 1100 levels, holding one per level would run out long
  // before the bottom.
  rlimit few = saved;
  few.rlim_cur = 64;
  ::setrlimit(RLIMIT_NOFILE, &few);
  auto r = uninstall_global_skill(root(), "deep");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Checked after the limit is restored, since a failing assertion leaves the test at once and
  // would keep later tests at 64 descriptors.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(stdfs::exists(top));
}

// A copy that fails part way leaves the installed skill as it was and
// nothing else behind.
TEST_F(SkillsTest, FailedLibraryInstallKeepsTheInstalledSkill) {
  make_skill(library() / "plain");
  ASSERT_TRUE(install_global_skill(root(), "plain").has_value());
  // The library copy has no config.json, so this file tells the old folder from a fresh one: it
  // must survive a failed install and vanish with a successful one.
  write_file(root() / "skills" / "plain" / "config.json", "{}");

  // The link points at nothing, so the copy stops with a missing-file error when it gets there.
  stdfs::create_symlink(library() / "missing", library() / "plain" / "broken");
  auto r = install_global_skill(root(), "plain");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // Reads the folder directly because list_installed leaves out dot names and plain files, which
  // would hide a leftover temporary.
  std::vector<std::string> left;
  for (const auto& e : stdfs::directory_iterator(root() / "skills")) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"plain"});
  EXPECT_TRUE(stdfs::exists(root() / "skills" / "plain" / "config.json"));

  stdfs::remove(library() / "plain" / "broken");
  ASSERT_TRUE(install_global_skill(root(), "plain").has_value());
  EXPECT_FALSE(stdfs::exists(root() / "skills" / "plain" / "config.json"));  // replaced whole
}

TEST_F(SkillsTest, ManifestAndConfigurationTable) {
  struct Case {
    std::optional<std::string> manifest;
    std::optional<std::string> config;
    std::string expected;  // "true", "false" or the error text
  };
  const std::string required = "config:\n  keys:\n    KEY:\n      required: true\n";
  // A key is required when its flag is the boolean true; the quoted 'true' is a string and does
  // not count, and keys given as a list ask for nothing. A required key is met by a string that is
  // not blank, so 5 and "  \t " fail while " v " passes. Unreadable configuration means not
  // configured, but a broken manifest is an error.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "true"},
      {"name: x\n", std::nullopt, "true"},
      {"config:\n  keys:\n    A: {required: false}\n", std::nullopt, "true"},
      {"config:\n  keys:\n    A: {required: 'true'}\n", std::nullopt, "true"},
      {"config:\n  keys: [a]\n", std::nullopt, "true"},
      {required, std::nullopt, "false"},
      {required, R"({"KEY": "  \t "})", "false"},
      {required, R"({"KEY": 5})", "false"},
      {required, R"(["x"])", "false"},
      {required, "not json", "false"},
      {required, R"({"KEY": " v "})", "true"},
      {"a: [", std::nullopt, "error"},
  };
  for (const auto& c : cases) {
    // Starts each row from an empty root, so a manifest or configuration from an earlier row
    // cannot decide the answer.
    stdfs::remove_all(root());
    const auto dir = root() / "skills" / "s";
    stdfs::create_directories(dir);
    if (c.manifest) write_file(dir / "manifest.yaml", *c.manifest);
    if (c.config) write_file(dir / "config.json", *c.config);
    auto r = is_global_skill_configured(root(), "s");
    EXPECT_EQ(r ? (*r ? "true" : "false") : "error", c.expected) << c.manifest.value_or("-");
  }

  // The manifest reaches the page with sorted keys and typed scalars.
  const auto dir = root() / "skills" / "m";
  write_file(
      dir / "manifest.yaml",
      "name: m\nconfig:\n  keys:\n    ZED: {required: true}\n    ALPHA: {n: 1.5, q: 'no'}\n");
  EXPECT_EQ(
      json::dump_compact(get_global_skill_manifest(root(), "m").value()),
      R"({"config":{"keys":{"ALPHA":{"n":1.5,"q":"no"},"ZED":{"required":true}}},"name":"m"})");
  // A missing manifest gives null and a missing configuration gives an empty object. A stored
  // configuration comes back as it is, even when it is an array.
  EXPECT_TRUE(get_global_skill_manifest(root(), "none").value().is_null());
  write_file(dir / "config.json", "[1,2]");
  EXPECT_EQ(json::dump_compact(get_global_skill_config(root(), "m").value()), "[1,2]");
  EXPECT_EQ(json::dump_compact(get_global_skill_config(root(), "none").value()), "{}");
  // All four calls that take a skill name must refuse one that is not a plain folder name.
  for (std::string bad : {"", "..", "a/b"}) {
    EXPECT_FALSE(get_global_skill_manifest(root(), bad).has_value());
    EXPECT_FALSE(get_global_skill_config(root(), bad).has_value());
    EXPECT_FALSE(set_global_skill_config(root(), bad, json::Value::object()).has_value());
    EXPECT_FALSE(is_global_skill_configured(root(), bad).has_value());
  }
}

TEST_F(SkillsTest, SetConfigWritesPrivateFileThroughCommands) {
  test::TestHost host;
  const std::string args = R"({"storagePath": ")" + root().string() +
                           R"(", "name": "new", "config": {"b": "2", "a": "1"}})";
  ASSERT_TRUE(host.call_json("global_skills_set_config", args).has_value());
  // No skill called new was installed; the write creates its folder.
  const auto file = root() / "skills" / "new" / "config.json";
  EXPECT_EQ(read_file(file), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. What is left must allow the owner alone to read and write,
  // since the file holds secrets.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto installed = host.call_json("global_skills_list_installed",
                                  R"({"storagePath": ")" + root().string() + R"("})");
  ASSERT_TRUE(installed.has_value());
  // The folder holds nothing but config.json, and that is enough for it to be listed.
  EXPECT_EQ(json::dump_compact(*installed), R"(["new"])");
  auto config = host.call_json("global_skills_get_config",
                               R"({"storagePath": ")" + root().string() + R"(", "name": "new"})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(json::dump_compact(*config), R"({"a":"1","b":"2"})");
}

// A configuration write killed half way (here by the file-size limit, as a
// crash would) leaves a temporary with part of the secrets; the next write
// removes it.
TEST_F(SkillsTest, KilledConfigWritesLeaveNoTemporaryAfterTheNextWrite) {
  const auto folder = root() / "skills" / "new";
  json::Value big = json::Value::object();
  // 256 KiB against the 64 KiB limit given below, so the write is certain to cross it and be cut
  // off.
  big["API_KEY"] = std::string(256 << 10, 's');
  for (int i = 0; i < 3; ++i) {
    const int status = test::run_killed_at_file_size(
        64 << 10, [&] { (void)set_global_skill_config(root(), "new", big); });
    // SIGXFSZ is the signal for crossing the file-size limit. Checking for it shows the child died
    // in the write and did not finish or fail in another way.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    // Each killed write leaves its temporary; each later one takes the
    // earlier one's.
    size_t left = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(folder)) ++left;
    // None would mean the write was not cut off inside this folder; more than one would mean
    // temporaries pile up.
    ASSERT_EQ(left, 1u);
  }

  ASSERT_TRUE(set_global_skill_config(root(), "new", json::Value{{"API_KEY", "k"}}));
  std::vector<std::string> names;
  for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

}  // namespace
}  // namespace corvane::skills
