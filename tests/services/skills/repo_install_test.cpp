#include "services/skills/repo_install.hpp"

#include "common/env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_host.hpp"
#include "support/zip_fixtures.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

namespace corvane::skills {
namespace {

namespace stdfs = std::filesystem;
using test::zipfx::build_zip;
using test::zipfx::stored_entry;

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<test::zipfx::RawEntry> entries;
  for (const auto& [name, content] : files) entries.push_back(stored_entry(name, content));
  return build_zip(entries);
}

// Every regular file below `dir`, relative to it.
std::vector<std::string> files_under(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (e.is_symlink())
      out.push_back(stdfs::relative(e.path(), dir).string() + " (link)");
    else if (e.is_regular_file())
      out.push_back(stdfs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RepoInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/repos/acme/tools/zipball/HEAD",
                [this](const httplib::Request& req, httplib::Response& res) {
                  {
                    std::lock_guard lock(mutex_);
                    accept_ = req.get_header_value("Accept");
                    agent_ = req.get_header_value("User-Agent");
                  }
                  res.set_redirect("/download/acme-tools.zip");
                });
    server_.Get("/download/acme-tools.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(zip_of({{"acme-tools-1a2b/", ""},
                              {"acme-tools-1a2b/README.md", "readme"},
                              {"acme-tools-1a2b/skills/first/SKILL.md", "first"},
                              {"acme-tools-1a2b/skills/first/manifest.yaml",
                               "config:\n  keys:\n    API_KEY: {required: true}\n"},
                              {"acme-tools-1a2b/skills/second/SKILL.md", "second"},
                              {"acme-tools-1a2b/skills/second/node_modules/x.js", "x"}}),
                      "application/zip");
    });
    server_.Get("/repos/acme/missing/zipball/HEAD",
                [](const httplib::Request&, httplib::Response& res) {
                  res.status = 404;
                  res.set_content(R"({"message":"Not Found"})", "application/json");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    env::set("CORVANE_GITHUB_API_BASE", fmt::format("http://127.0.0.1:{}/", port_));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
    env::reset_for_tests();
  }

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
    stdfs::remove_all(root());
    auto r = install_from_github(root(), "acme", "tools", c.path, c.short_name);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->skill_name, c.expected_name);
    EXPECT_EQ(r->tool_name, "acme/tools");
    EXPECT_EQ(files_under(root() / "skills" / c.expected_name), c.files) << c.path;
  }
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
  EXPECT_EQ(accept_, "application/vnd.github.v3+json");
  EXPECT_EQ(agent_, "corvane-skills-installer");
}

TEST_F(RepoInstallTest, RefusalsAndServerErrors) {
  EXPECT_EQ(install_from_github(root(), "acme", "missing", "", std::nullopt).error(),
            R"(GitHub API error 404 Not Found: {"message":"Not Found"})");
  EXPECT_EQ(install_from_github(root(), "acme", "tools", "nowhere", std::nullopt).error(),
            "No skill files found at path 'nowhere' in acme/tools");
  for (auto [owner, repo] : std::vector<std::pair<std::string, std::string>>{
           {"acme/../x", "tools"}, {"acme", ".."}, {"", "tools"}, {"acme", "to?ols"}}) {
    EXPECT_FALSE(install_from_github(root(), owner, repo, "", std::nullopt).has_value()) << repo;
  }
  ArchiveLimits small;
  small.max_download_bytes = 100;
  EXPECT_TRUE(install_from_github(root(), "acme", "tools", "", std::nullopt, small)
                  .error()
                  .starts_with("Read response: "));
  env::set("CORVANE_GITHUB_API_BASE", "http://127.0.0.1:1");
  EXPECT_TRUE(install_from_github(root(), "acme", "tools", "", std::nullopt)
                  .error()
                  .starts_with("Failed to fetch repository: "));
}

TEST_F(RepoInstallTest, CraftedArchivesStayInsideTheSkillFolder) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;  // empty: succeeds
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"dotdot", {{"r/SKILL.md", "s"}, {"r/../../escape", "x"}}, "Refusing", {"SKILL.md"}},
      {"backslash dotdot",
       {{"r/SKILL.md", "s"}, {"r/a\\..\\..\\escape", "x"}},
       "Refusing",
       {"SKILL.md"}},
      {"leading slash", {{"r/SKILL.md", "s"}, {"r//etc/escape", "x"}}, "Refusing", {"SKILL.md"}},
      {"absolute names", {{"/abs/s/SKILL.md", "s"}, {"/abs/s/f", "x"}}, "", {"SKILL.md", "f"}},
      {"backslash in a name",
       {{"r/SKILL.md", "s"}, {"r/sub\\file", "x"}},
       "",
       {"SKILL.md", "sub\\file"}},
      {"empty", {{"r/", ""}, {"r/a/", ""}}, "Empty archive", {}},
      {"file in the way",
       {{"r/SKILL.md", "s"}, {"r/a", "x"}, {"r/a/b", "y"}},
       "File exists",
       {"SKILL.md", "a"}},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(root());
    auto r = extract_skill_archive(zip_of(c.files), root(), "", "s");
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << c.label << ": " << r.error();
    } else {
      EXPECT_TRUE(!r && r.error().starts_with(c.error)) << c.label;
    }
    const auto skills = root() / "skills";
    std::vector<std::string> expected;
    for (const auto& f : c.written) expected.push_back("s/" + f);
    EXPECT_EQ(stdfs::exists(skills) ? files_under(skills) : std::vector<std::string>{}, expected)
        << c.label;
  }
  EXPECT_FALSE(stdfs::exists(dir_.path() / "escape"));
  EXPECT_EQ(extract_skill_archive("not a zip", root(), "", std::nullopt).error().substr(0, 13),
            "Invalid zip: ");
}

TEST_F(RepoInstallTest, LinksAreNeverFollowedOrCreated) {
  const auto outside = dir_.path() / "outside";
  stdfs::create_directories(outside);
  const auto dest = root() / "skills" / "s";
  stdfs::create_directories(dest);
  // Links left in the destination by someone else.
  stdfs::create_symlink(outside / "target.md", dest / "SKILL.md");
  stdfs::create_directory_symlink(outside, dest / "sub");

  const auto archive = dir_.path() / "links.zip";
  test::zipfx::python_zip(archive,
                          {{.name = "r/SKILL.md", .content = "skill"},
                           {.name = "r/sub/file", .content = "data"},
                           {.name = "r/link", .content = "/etc/passwd", .link = true}},
                          "ZIP_STORED");
  auto r = extract_skill_archive(test::zipfx::read(archive), root(), "", "s");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->count, 3u);
  EXPECT_EQ(files_under(dest), (std::vector<std::string>{"SKILL.md", "link", "sub/file"}));
  EXPECT_EQ(test::zipfx::read(dest / "link"), "/etc/passwd");
  EXPECT_TRUE(stdfs::is_empty(outside));
}

}  // namespace
}  // namespace corvane::skills
