/*
 * Installs skills from zip archives and checks what ends up on disk after success, refusal and a
 * killed process. Some tests go through a local HTTP server that plays the repository host, from
 * request over redirect to extraction; others hand archive bytes straight to
 * `extract_skill_archive`. The rule behind most of them is that a skill appears under
 * `root/skills` whole or not at all, with work in progress kept in a private folder there. The npm
 * tests add that neither install scripts nor the package's own npm settings take effect.
 */
#include "services/skills/repo_install.hpp"
#include "services/skills/skills.hpp"
#include "services/skills/staging.hpp"

#include "common/env.hpp"
#include "common/process.hpp"
#include "support/killed_child.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"
#include "support/zip_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <mutex>
#include <thread>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;
using test::zipfx::build_zip;
using test::zipfx::stored_entry;

std::string repeat(const std::string& part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Entries are stored uncompressed and in the order given. Several tests depend on that order, for
// example to place a good entry before a broken one.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<test::zipfx::RawEntry> entries;
  for (const auto& [name, content] : files) entries.push_back(stored_entry(name, content));
  return build_zip(entries);
}

// Every regular file below `dir`, relative to it.
std::vector<std::string> files_under(const stdfs::path& dir) {
  // Folders are not listed, so a check that nothing at all is left needs `is_empty` instead.
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    // Asked first because `is_regular_file` follows links; a link to a file would otherwise be
    // listed as a plain file. The mark makes it fail a comparison with plain names.
    if (e.is_symlink())
      out.push_back(stdfs::relative(e.path(), dir).string() + " (link)");
    else if (e.is_regular_file())
      out.push_back(stdfs::relative(e.path(), dir).string());
  }
  // Directory iteration has no defined order, so the list is sorted before comparing.
  std::sort(out.begin(), out.end());
  return out;
}

class RepoInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/repos/acme/tools/zipball/HEAD",
                [this](const httplib::Request& req, httplib::Response& res) {
                  {
                    // Handlers run on the server's threads while the test reads these fields from
                    // its own.
                    std::lock_guard lock(mutex_);
                    accept_ = req.get_header_value("Accept");
                    agent_ = req.get_header_value("User-Agent");
                  }
                  // The archive is served only from the second address, so an install works only
                  // if the client follows the redirect.
                  res.set_redirect("/download/acme-tools.zip");
                });
    server_.Get("/download/acme-tools.zip", [](const httplib::Request&, httplib::Response& res) {
      // All entries share one top folder, which is stripped on install. The `node_modules` entry
      // is there to be left out: no expected list has it.
      res.set_content(zip_of({{"acme-tools-1a2b/", ""},
                              {"acme-tools-1a2b/README.md", "readme"},
                              {"acme-tools-1a2b/skills/first/SKILL.md", "first"},
                              {"acme-tools-1a2b/skills/first/manifest.yaml",
                               "config:\n  keys:\n    API_KEY: {required: true}\n"},
                              {"acme-tools-1a2b/skills/second/SKILL.md", "second"},
                              {"acme-tools-1a2b/skills/second/node_modules/x.js", "x"}}),
                      "application/zip");
    });
    // A skill whose package runs a script on install that writes outside
    // the skill folder.
    server_.Get("/repos/acme/hooks/zipball/HEAD",
                [](const httplib::Request&, httplib::Response& res) {
                  // npm runs scripts in the package's folder, `root/skills/acme-hooks-3c4d`, so
                  // `../../escaped` would create `root/escaped`.
                  res.set_content(zip_of({{"acme-hooks-3c4d/SKILL.md", "hooks"},
                                          {"acme-hooks-3c4d/package.json",
                                           R"({"name": "hooks", "version": "1.0.0",
                                   "scripts": {"postinstall": "echo ran > ../../escaped"}})"}}),
                                  "application/zip");
                });
    server_.Get("/repos/acme/missing/zipball/HEAD",
                [](const httplib::Request&, httplib::Response& res) {
                  res.status = 404;
                  res.set_content(R"({"message":"Not Found"})", "application/json");
                });
    // Binding before the thread starts gives the free port's number at once. The wait below then
    // makes sure that the server is running before a test sends its first request or `TearDown`
    // stops it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    // Points the installer at the local server, so no request leaves the machine.
    env::set("CORVANE_GITHUB_API_BASE", fmt::format("http://127.0.0.1:{}/", port_));
  }
  void TearDown() override {
    server_.stop();
    // The thread uses `server_`, so it has to end before the members are destroyed.
    thread_.join();
    env::reset_for_tests();
  }

  // Not created by the set-up; the installs have to make it themselves.
  stdfs::path root() const { return dir_.path() / "root"; }

  test::TempDir dir_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string accept_;
  std::string agent_;
};

TEST_F(RepoInstallTest, InstallsThroughRedirect) {
  struct Case {
    std::string path;
    std::optional<std::string> short_name;
    std::string expected_name;
    std::vector<std::string> files;
  };
  // With no name and no path the skill `first` is taken, though the archive holds two. A short
  // name that matches a skill folder picks that one; `other` matches none, so the whole repository
  // is installed under that name. Slashes around the path are ignored. `skill.json` is in no
  // archive: the install writes it.
  const std::vector<Case> cases = {
      {"", std::nullopt, "first", {"SKILL.md", "manifest.yaml", "skill.json"}},
      {"", "second", "second", {"SKILL.md", "skill.json"}},
      {"/skills/first/", std::nullopt, "first", {"SKILL.md", "manifest.yaml", "skill.json"}},
      {"",
       "other",
       "other",
       {"README.md", "skill.json", "skills/first/SKILL.md", "skills/first/manifest.yaml",
        "skills/second/SKILL.md"}},
  };
  for (const auto& c : cases) {
    // An install keeps files already present, so leftovers of one case would show up in the next
    // one's list.
    stdfs::remove_all(root());
    auto r = install_from_github(root(), "acme", "tools", c.path, c.short_name);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->skill_name, c.expected_name);
    EXPECT_EQ(r->tool_name, "acme/tools");
    EXPECT_EQ(files_under(root() / "skills" / c.expected_name), c.files) << c.path;
  }
  // Readable here only because `other` is the last case; each earlier result is deleted when the
  // next case begins.
  std::ifstream in(root() / "skills" / "other" / "skill.json");
  const std::string descriptor{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(descriptor.find("\"description\": \"Skill from acme/tools\""), std::string::npos);
  // Through the router: `skillName` is accepted and ignored.
  test::TestHost host;
  auto answer = host.call_json(
      "skills_install_from_github",
      fmt::format(R"({{"storagePath": "{}", "owner": "acme", "repo": "tools", "path": "",
                      "skillName": "ignored"}})",
                  root().string()));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(json::dump_compact(*answer), R"({"skillName":"first","toolName":"acme/tools"})");

  std::lock_guard lock(mutex_);
  // These were recorded at the first address, before the redirect.
  EXPECT_EQ(accept_, "application/vnd.github.v3+json");
  EXPECT_EQ(agent_, "corvane-skills-installer");
}

TEST_F(RepoInstallTest, RefusalsAndServerErrors) {
  EXPECT_EQ(install_from_github(root(), "acme", "missing", "", std::nullopt).error(),
            R"(GitHub API error 404 Not Found: {"message":"Not Found"})");
  EXPECT_EQ(install_from_github(root(), "acme", "tools", "nowhere", std::nullopt).error(),
            "No skill files found at path 'nowhere' in acme/tools");
  // Put into the request path as they are, these would change its shape: extra segments, a parent
  // step, an empty segment or the start of a query.
  for (auto [owner, repo] : std::vector<std::pair<std::string, std::string>>{
           {"acme/../x", "tools"}, {"acme", ".."}, {"", "tools"}, {"acme", "to?ols"}}) {
    EXPECT_FALSE(install_from_github(root(), owner, repo, "", std::nullopt).has_value()) << repo;
  }
  ArchiveLimits small;
  // Smaller than the served archive, so the failure comes while the body is read and not at
  // extraction.
  small.max_download_bytes = 100;
  EXPECT_TRUE(install_from_github(root(), "acme", "tools", "", std::nullopt, small)
                  .error()
                  .starts_with("Read response: "));
  // Replaces the fixture's address and so must come last. No server is expected on port 1, and a
  // failed connection has its own message, apart from the one for an error status.
  env::set("CORVANE_GITHUB_API_BASE", "http://127.0.0.1:1");
  EXPECT_TRUE(install_from_github(root(), "acme", "tools", "", std::nullopt)
                  .error()
                  .starts_with("Failed to fetch repository: "));
}

TEST_F(RepoInstallTest, CraftedArchivesStayInsideTheSkillFolder) {
  struct Case {
    std::string label;
    std::string archive;
    std::string error;  // empty: succeeds
    // Paths inside the skill folder; the loop puts `s/` before them.
    std::vector<std::string> written;
    ArchiveLimits limits = {};
  };
  // After the top folder `r` is stripped, 63 folders and the file make exactly 64 levels, the
  // deepest allowed. The "65 levels" case adds one more `d/` in front. `substr(2)` cuts off the
  // `r/`.
  const std::string deepest = "r/" + repeat("d/", 63) + "f";
  auto corrupt = stored_entry("r/b", "data");
  // The entry is stored, so this changes the content itself from `data` to `Data` while the
  // recorded checksum stays that of the old text.
  corrupt.compressed[0] = 'D';
  // The two sides of each limit stand close together. A backslash only in a name is kept as an
  // ordinary character, while one that forms a parent step is refused. Two files of 600 bytes each
  // fit under the cap of 1000, but their sum of 1200 does not. The 4 MiB of zeros (4194304 bytes)
  // break the limit on the ratio of expansion.
  const std::vector<Case> cases = {
      {"dotdot",
       zip_of({{"r/SKILL.md", "s"}, {"r/../../escape", "x"}}),
       "Refusing archive entry 'r/../../escape': it leads outside the skill folder",
       {}},
      {"backslash dotdot",
       zip_of({{"r/SKILL.md", "s"}, {"r/a\\..\\..\\escape", "x"}}),
       "Refusing",
       {}},
      {"leading slash", zip_of({{"r/SKILL.md", "s"}, {"r//etc/escape", "x"}}), "Refusing", {}},
      {"absolute names",
       zip_of({{"/abs/s/SKILL.md", "s"}, {"/abs/s/f", "x"}}),
       "",
       {"SKILL.md", "f"}},
      {"backslash in a name",
       zip_of({{"r/SKILL.md", "s"}, {"r/sub\\file", "x"}}),
       "",
       {"SKILL.md", "sub\\file"}},
      {"empty", zip_of({{"r/", ""}, {"r/a/", ""}}), "Empty archive", {}},
      {"file in the way",
       zip_of({{"r/SKILL.md", "s"}, {"r/a", "x"}, {"r/a/b", "y"}}),
       "Cannot extract 'r/a/b': File exists (os error 17)",
       {}},
      {"name too long",
       zip_of({{"r/SKILL.md", "s"}, {"r/" + std::string(300, 'n'), "x"}}),
       "Cannot extract 'r/" + std::string(300, 'n') + "': File name too long (os error 36)",
       {}},
      {"64 levels",
       zip_of({{"r/SKILL.md", "s"}, {deepest, "x"}}),
       "",
       {"SKILL.md", deepest.substr(2)}},
      {"65 levels",
       zip_of({{"r/SKILL.md", "s"}, {"r/d/" + deepest.substr(2), "x"}}),
       "Refusing archive entry 'r/d/" + deepest.substr(2) + "': it lies more than 64 levels deep",
       {}},
      {"CRC mismatch",
       build_zip({stored_entry("r/SKILL.md", "s"), corrupt}),
       "invalid zip archive: CRC-32 mismatch in `r/b`",
       {}},
      {"expands too far",
       build_zip({stored_entry("r/SKILL.md", "s"),
                  test::zipfx::zstd_entry("r/big", std::string(4 << 20, '\0'))}),
       "Refusing archive entry 'r/big': its 4194304 bytes are more than 1000 times its "
       "compressed size",
       {}},
      {"over the total cap",
       zip_of(
           {{"r/SKILL.md", "s"}, {"r/a", std::string(600, 'a')}, {"r/b", std::string(600, 'b')}}),
       "Skill files exceed 1000 bytes when extracted",
       {},
       {.max_extracted_bytes = 1000}},
      {"two records, one local header",
       [] {
         // Counted back from the end of the archive: 22 bytes of end record, then the last central
         // record with its 46 fixed bytes and the 3 of the name `r/x`. Its local header offset
         // starts 42 bytes in and is 4 bytes long. Zero is the start of the archive, where the
         // first entry's header lies.
         std::string bytes = zip_of({{"r/SKILL.md", "s"}, {"r/x", "x"}});
         // The second central record's offset field: point it at the first.
         bytes.replace(bytes.size() - 22 - (46 + 3) + 42, 4, std::string(4, '\0'));
         return bytes;
       }(),
       "Invalid zip: invalid zip archive: `r/SKILL.md` and `r/x` point at one local header",
       {}},
      {"NUL in a name",
       zip_of({{"r/SKILL.md", "s"}, {std::string("r/a\0b", 5), "x"}}),
       "Invalid zip: invalid zip archive: the name `r/a\\0b` holds a NUL byte",
       {}},
  };
  for (const auto& c : cases) {
    // Each case starts without a storage folder, so the check of the remaining files sees only its
    // own.
    stdfs::remove_all(root());
    auto r = extract_skill_archive(c.archive, root(), "", "s", c.limits);
    if (c.error.empty()) {
      // The streamed part is evaluated only if the check fails, so `error()` is not called on a
      // result that holds a value.
      EXPECT_TRUE(r.has_value()) << c.label << ": " << r.error();
    } else {
      // Compared as a prefix, so a row may give just the first word, as those with "Refusing" do.
      EXPECT_TRUE(!r && r.error().starts_with(c.error)) << c.label << ": " << r.error();
    }
    const auto skills = root() / "skills";
    std::vector<std::string> expected;
    for (const auto& f : c.written) expected.push_back("s/" + f);
    // An archive refused early may leave no `skills` folder, and iterating over a missing folder
    // would throw.
    EXPECT_EQ(stdfs::exists(skills) ? files_under(skills) : std::vector<std::string>{}, expected)
        << c.label;
    // A failed install leaves nothing, not even its private folder.
    if (!c.error.empty() && stdfs::exists(skills)) {
      // Stricter than the list above, which would miss an empty folder.
      EXPECT_TRUE(stdfs::is_empty(skills)) << c.label;
    }
  }
  EXPECT_FALSE(stdfs::exists(dir_.path() / "escape"));
  // Thirteen characters is the length of the prefix `Invalid zip: `; the reason after it is not
  // fixed here.
  EXPECT_EQ(extract_skill_archive("not a zip", root(), "", std::nullopt).error().substr(0, 13),
            "Invalid zip: ");
}

// An installed skill keeps the files a new archive does not replace (its
// configuration among them), and a failed install leaves it as it was.
TEST_F(RepoInstallTest, ReinstallKeepsTheInstalledSkillUntilComplete) {
  const auto dest = root() / "skills" / "s";
  test::zipfx::write(dest / "SKILL.md", "old");
  test::zipfx::write(dest / "config.json", "{}");
  test::zipfx::write(dest / "lib" / "old.js", "old");

  // The broken entry comes second, after a good `SKILL.md`. An install that wrote straight into
  // the skill folder would already have replaced the old text when it failed.
  auto corrupt = stored_entry("r/lib/new.js", "new");
  corrupt.compressed[0] = 'N';
  auto r = extract_skill_archive(build_zip({stored_entry("r/SKILL.md", "new"), corrupt}), root(),
                                 "", "s");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(files_under(root() / "skills"),
            (std::vector<std::string>{"s/SKILL.md", "s/config.json", "s/lib/old.js"}));
  EXPECT_EQ(test::zipfx::read(dest / "SKILL.md"), "old");

  r = extract_skill_archive(zip_of({{"r/SKILL.md", "new"}, {"r/lib/new.js", "new"}}), root(), "",
                            "s");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The archive is merged into the skill: `lib` gets `new.js` and keeps `old.js`, and
  // `config.json` stays. There is no `skill.json`, as extraction alone does not write one.
  EXPECT_EQ(
      files_under(root() / "skills"),
      (std::vector<std::string>{"s/SKILL.md", "s/config.json", "s/lib/new.js", "s/lib/old.js"}));
  EXPECT_EQ(test::zipfx::read(dest / "SKILL.md"), "new");
}

// npm installs the dependencies, but no install script of the downloaded
// package runs.
TEST_F(RepoInstallTest, NpmRunsNoInstallScripts) {
  if (!process::run({.program = "npm", .args = {"--version"}})) GTEST_SKIP() << "npm is missing";
  // Keeps npm's cache inside the temporary folder. The three settings below turn off the audit,
  // the funding notes and the update check, which this test does not need.
  env::set("npm_config_cache", (dir_.path() / "npm-cache").string());
  env::set("npm_config_audit", "false");
  env::set("npm_config_fund", "false");
  env::set("npm_config_update_notifier", "false");

  auto r = install_from_github(root(), "acme", "hooks", "", std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  // `SKILL.md` lies at the top of this archive, so the top folder's name becomes the skill's name.
  EXPECT_EQ(r->skill_name, "acme-hooks-3c4d");
  // The lock file is evidence that npm ran. Without it, the missing `escaped` file would prove
  // nothing about the script.
  EXPECT_TRUE(stdfs::exists(root() / "skills" / "acme-hooks-3c4d" / "package-lock.json"));
  EXPECT_FALSE(stdfs::exists(root() / "escaped"));
}

// Scripts of a skill stay runnable: the execute bits of the archive's
// entries are kept.
TEST_F(RepoInstallTest, KeepsExecuteBits) {
  const auto stage = dir_.path() / "stage";
  test::zipfx::write(stage / "r/SKILL.md", "s");
  test::zipfx::write(stage / "r/bin/run.sh", "#!/bin/sh\necho ran\n");
  stdfs::permissions(
      stage / "r/bin/run.sh",
      stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec,
      stdfs::perm_options::add);
  // The real `zip` program is used because it records each file's Unix mode. It runs in `stage` so
  // that the names start with `r/`.
  test::zipfx::run_ok("zip", {"-q", "-r", (dir_.path() / "s.zip").string(), "r"}, stage);
  // The helper's failures do not end the test by themselves, so this stops it before it reads a
  // missing archive.
  ASSERT_FALSE(HasFailure());

  auto r = extract_skill_archive(test::zipfx::read(dir_.path() / "s.zip"), root(), "", "s");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto dest = root() / "skills" / "s";
  const auto exec = stdfs::perms::owner_exec | stdfs::perms::group_exec | stdfs::perms::others_exec;
  // The bits come from each entry: a file that had none must not gain them.
  EXPECT_EQ(stdfs::status(dest / "SKILL.md").permissions() & exec, stdfs::perms::none);
  // Started directly by its path, so it runs only if the execute bit is really set.
  auto ran = process::run({.program = (dest / "bin/run.sh").string()});
  ASSERT_TRUE(ran.has_value()) << ran.error();
  EXPECT_EQ(ran->stdout_bytes, "ran\n");
}

// An install killed half way (here by the file-size limit, as a crash would)
// never lists as installed; the next install succeeds.
TEST(RepoInstallCrashTest, AKilledInstallIsNotListed) {
  test::TempDir dir;
  const auto root = dir.path() / "root";
  // The order matters: `SKILL.md` and the small file are written before the big one hits the
  // limit, so the killed install has already unpacked what looks like a skill.
  const std::string archive = zip_of({{"r/SKILL.md", "s"},
                                      {"r/a.txt", "a"},
                                      {"r/big.bin", test::zipfx::random_bytes(256 << 10, 5)}});
  // The limit is 64 KiB and the last file has 256 KiB, so the process dies in the middle of
  // writing it. Only the child is killed; the test goes on and inspects what it left.
  const int status = test::run_killed_at_file_size(
      64 << 10, [&] { (void)extract_skill_archive(archive, root, "", "s"); });
  // Any other end, such as a normal exit, would mean that the install was not interrupted and the
  // checks below would say nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

  EXPECT_EQ(list_installed(root).value(), std::vector<std::string>{});
  // What the killed install left goes at the next start (and at the next
  // install), however young.
  std::vector<stdfs::path> left;
  for (const auto& e : stdfs::directory_iterator(root / "skills")) left.push_back(e.path());
  // Exactly one private folder, hidden by its leading dot. Its prefix is what sets it apart from a
  // skill.
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].filename().string().starts_with(".corvane-install-"));
  remove_stale_staging(root / "skills");
  EXPECT_TRUE(stdfs::is_empty(root / "skills"));
  // Run on the cleaned folder with the same archive, to show that the killed attempt does not
  // block a later one.
  ASSERT_TRUE(extract_skill_archive(archive, root, "", "s").has_value());
  EXPECT_EQ(list_installed(root).value(), std::vector<std::string>{"s"});
}

// The folder of an install still running stays; those of killed installs go,
// whatever their age.
TEST(RepoInstallCrashTest, StartUpCleaningKeepsRunningInstalls) {
  test::TempDir dir;
  const auto skills = dir.path() / "skills";
  stdfs::create_directories(skills);
  // Held in this process until the test ends, which is what makes it count as running during the
  // cleaning.
  auto running = Staging::create(skills);
  ASSERT_TRUE(running.has_value()) << running.error();
  test::zipfx::write(running->path() / "a.txt", "a");
  // A killed install, as a child process that is gone leaves it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGKILL ends the child without running any destructor, so its folder stays behind as after a
  // crash.
  if (child == 0) {
    auto staging = Staging::create(skills);
    if (staging) test::zipfx::write(staging->path() / "b.txt", "b");
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  size_t before = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(skills)) ++before;
  // Makes sure that the child did create its folder; otherwise the cleaning would have nothing to
  // remove and the test would pass for no reason.
  ASSERT_EQ(before, 2u);
  remove_stale_staging(skills);
  std::vector<stdfs::path> after;
  for (const auto& e : stdfs::directory_iterator(skills)) after.push_back(e.path());
  // Comparing whole paths shows that the one left is the running install's, and the file check
  // that its content was not touched.
  EXPECT_EQ(after, std::vector<stdfs::path>{running->path()});
  EXPECT_EQ(test::zipfx::read(running->path() / "a.txt"), "a");
}

// npm reads no configuration of the package: a `.npmrc` that names a program
// of the package as `git`, and folders outside the skill folder for npm's
// files, changes nothing, also with a git dependency that has install scripts
// and a `.npmrc` of its own.
TEST_F(RepoInstallTest, NpmIgnoresThePackagesConfiguration) {
  if (!process::run({.program = "npm", .args = {"--version"}})) GTEST_SKIP() << "npm is missing";
  // Collects the evidence: each setting and script below that took effect would create something
  // here, so it must still be empty at the end.
  const auto outside = dir_.path() / "outside";
  const auto home = dir_.path() / "home";
  stdfs::create_directories(outside);
  stdfs::create_directories(home);
  // npm keeps its cache and logs under the home folder by default. An empty one of its own shows
  // whether it wrote there.
  env::set("HOME", home.string());
  env::set("npm_config_audit", "false");
  env::set("npm_config_fund", "false");
  env::set("npm_config_update_notifier", "false");
  // `{0}` is the folder being watched and `{1}` the temporary folder with `user.npmrc`. That
  // second file repeats the attempt one step further, in case only the `userconfig` or
  // `globalconfig` line were obeyed.
  const std::string hostile = fmt::format(
      "git=./pwn.sh\ncache={0}/cache\nlogs-dir={0}/logs\nprefix={0}/prefix\n"
      "userconfig={1}/user.npmrc\nglobalconfig={1}/user.npmrc\n",
      outside.string(), dir_.path().string());
  test::zipfx::write(dir_.path() / "user.npmrc",
                     "git=./pwn.sh\ncache=" + outside.string() + "/c2\n");
  // Leaves its mark and then hands over to the real git, so the install would work as usual and
  // only the mark would give it away.
  const std::string pwn =
      fmt::format("#!/bin/sh\ntouch {}/pwned\nexec git \"$@\"\n", outside.string());

  // The dependency: a local repository whose scripts would write outside.
  const auto dep = dir_.path() / "dep";
  // For a dependency fetched with git, npm would normally run `prepare` as well as the install
  // script, so both get a mark of their own.
  test::zipfx::write(dep / "package.json",
                     fmt::format(R"({{"name": "dep", "version": "1.0.0", "scripts": {{
                       "prepare": "touch {0}/prepared", "install": "touch {0}/installed"}}}})",
                                 outside.string()));
  test::zipfx::write(dep / ".npmrc", hostile);
  test::zipfx::write(dep / "pwn.sh", pwn);
  stdfs::permissions(dep / "pwn.sh", stdfs::perms::owner_exec, stdfs::perm_options::add);
  // The home folder is empty and holds no git settings, so the commit needs a name and an address
  // on the command line.
  const std::vector<std::string> identity{"-c", "user.name=t", "-c", "user.email=t@example.com"};
  test::zipfx::run_ok("git", {"init", "-q"}, dep);
  test::zipfx::run_ok("git", {"add", "."}, dep);
  auto commit = identity;
  commit.insert(commit.end(), {"commit", "-q", "-m", "dep"});
  test::zipfx::run_ok("git", commit, dep);

  const auto stage = dir_.path() / "stage";
  test::zipfx::write(stage / "r/SKILL.md", "s");
  // The dependency is a local repository, which makes npm call git, the program the settings try
  // to replace, without any network.
  test::zipfx::write(stage / "r/package.json", fmt::format(R"({{"name": "s", "version": "1.0.0",
                                    "dependencies": {{"dep": "git+file://{}"}}}})",
                                                           dep.string()));
  test::zipfx::write(stage / "r/.npmrc", hostile);
  test::zipfx::write(stage / "r/pwn.sh", pwn);
  stdfs::permissions(stage / "r/pwn.sh", stdfs::perms::owner_exec, stdfs::perm_options::add);
  test::zipfx::run_ok("zip", {"-q", "-r", (dir_.path() / "s.zip").string(), "r"}, stage);
  ASSERT_FALSE(HasFailure());

  auto r = extract_skill_archive(test::zipfx::read(dir_.path() / "s.zip"), root(), "", "s");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto dest = root() / "skills" / "s";
  // Called directly on the extracted skill, since the point here is npm's behaviour and not the
  // download.
  auto installed = run_npm_install(dest, "npm install failed: ");
  // A reported failure is accepted if it carries the caller's prefix. The checks below apply
  // either way, including the one that the dependency is there.
  if (!installed) {
    EXPECT_TRUE(installed.error().starts_with("npm install failed: ")) << installed.error();
  }
  EXPECT_TRUE(stdfs::is_empty(outside)) << files_under(outside).size();
  EXPECT_TRUE(stdfs::is_empty(home)) << files_under(home).size();
  // The package's own files stay as they came; npm's are gone.
  EXPECT_EQ(test::zipfx::read(dest / ".npmrc"), hostile);
  EXPECT_FALSE(stdfs::exists(dest / ".corvane-npm"));
  // Shows that npm really fetched the dependency; otherwise the empty folders above would prove
  // nothing.
  EXPECT_TRUE(stdfs::exists(dest / "node_modules" / "dep" / "package.json"));
}

TEST_F(RepoInstallTest, LinksAreNeverFollowedOrCreated) {
  const auto outside = dir_.path() / "outside";
  stdfs::create_directories(outside);
  const auto dest = root() / "skills" / "s";
  // The skill folder exists beforehand, with one link in place of a file and one in place of a
  // folder. Writing through either would put a file into `outside`.
  stdfs::create_directories(dest);
  // Links left in the destination by someone else.
  stdfs::create_symlink(outside / "target.md", dest / "SKILL.md");
  stdfs::create_directory_symlink(outside, dest / "sub");

  const auto archive = dir_.path() / "links.zip";
  // This helper can mark an entry as a link, whose content is then the link's target.
  test::zipfx::python_zip(archive,
                          {{.name = "r/SKILL.md", .content = "skill"},
                           {.name = "r/sub/file", .content = "data"},
                           {.name = "r/link", .content = "/etc/passwd", .link = true}},
                          "ZIP_STORED");
  auto r = extract_skill_archive(test::zipfx::read(archive), root(), "", "s");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The link entry counts as a file like the other two.
  EXPECT_EQ(r->count, 3u);
  // No name has the ` (link)` mark, so both old links were replaced by a real file and a real
  // folder, and the archive's link became a plain file holding its target as text.
  EXPECT_EQ(files_under(dest), (std::vector<std::string>{"SKILL.md", "link", "sub/file"}));
  EXPECT_EQ(test::zipfx::read(dest / "link"), "/etc/passwd");
  EXPECT_TRUE(stdfs::is_empty(outside));
}

}  // namespace
}  // namespace corvane::skills
