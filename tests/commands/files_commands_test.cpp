#include "common/env.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using corvane::test::TempDir;
namespace fsys = std::filesystem;

// Runs the headless driver with `env` laid over this process's environment.
corvane::process::Result invoke(const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env) {
  return corvane::test::run_invoke(args, std::nullopt, env);
}

// A stand-in for the desktop's opener that records its arguments.
class FakeOpener {
 public:
  explicit FakeOpener(const fsys::path& dir) : bin_(dir / "bin"), log_(dir / "opened.log") {
    fsys::create_directories(bin_);
    const auto script = bin_ / "xdg-open";
    EXPECT_TRUE(corvane::files::write_atomic(
        script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log_.string() + "'\n"));
    ::chmod(script.c_str(), 0755);
  }
  std::map<std::string, std::string> env() const {
    return {{"PATH", bin_.string() + ":/usr/bin:/bin"}, {"CORVANE_OPENER", ""}};
  }
  // What the opener received, once it has run (it is started detached).
  // The log is created before the line is written, so wait for a whole line.
  std::string opened(bool expect_call = true) const {
    std::string text = corvane::files::read(log_).value_or("");
    for (int i = 0; i < 500 && expect_call && !text.ends_with('\n'); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      text = corvane::files::read(log_).value_or("");
    }
    return text;
  }

 private:
  fsys::path bin_;
  fsys::path log_;
};

TEST(DesktopHelpers, HandItemsToTheOpenerAndRefuseOtherSchemes) {
  TempDir dir;
  FakeOpener opener(dir.path());
  ASSERT_TRUE(corvane::files::write_atomic(dir.path() / "doc.txt", "x"));
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
    std::string opened;
  };
  const std::string file = (dir.path() / "doc.txt").string();
  const std::vector<Case> cases = {
      {"open_external_url", R"({"url":"file:///etc/passwd"})",
       "ERR \"Refusing to open `file:///etc/passwd`: only http, https, mailto and tel addresses "
       "are opened\"",
       ""},
      {"open_external_url", R"({"url":"mailto:a@b.c"})", "OK null", "mailto:a@b.c\n"},
      {"reveal_in_finder", R"({"path":")" + file + R"("})", "OK null", dir.path().string() + "\n"},
      {"open_file_with_default_app", R"({"path":"-x"})", "OK null", "./-x\n"},
  };
  for (const auto& c : cases) {
    fsys::remove(dir.path() / "opened.log");
    auto r = invoke({c.command, c.args}, opener.env());
    EXPECT_EQ(r.stdout_bytes, c.answer + "\n") << c.command << " " << c.args;
    EXPECT_EQ(opener.opened(!c.opened.empty()), c.opened) << c.command;
  }
}

TEST(DesktopHelpers, NameTheOpenerProgramThatIsMissing) {
  TempDir dir;
  const std::string empty_bin = (dir.path() / "bin").string();
  fsys::create_directories(empty_bin);
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"PATH", empty_bin}, {"CORVANE_OPENER", ""}},
       "the opener program xdg-open is not installed (it comes with the xdg-utils package)"},
      {{{"CORVANE_OPENER", "corvane-no-such-opener"}},
       "the opener program corvane-no-such-opener (CORVANE_OPENER) was not found"},
  };
  for (const auto& c : cases) {
    for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
             {"open_external_url", R"({"url":"https://example.org/"})"},
             {"reveal_in_finder", R"({"path":")" + dir.path().string() + R"("})"}}) {
      auto r = invoke({command, args}, c.env);
      EXPECT_EQ(r.stdout_bytes, "ERR \"" + c.error + "\"\n") << command;
    }
  }
}

TEST(DesktopHelpers, MovesToTheUsersTrash) {
  TempDir dir;
  const auto data = dir.path() / "data";
  fsys::create_directories(data);
  fsys::create_directories(dir.path() / "folder" / "inner");
  auto r = invoke({"move_to_trash", R"({"path":")" + (dir.path() / "folder").string() + R"("})"},
                  {{"XDG_DATA_HOME", data.string()}, {"HOME", dir.path().string()}});
  EXPECT_EQ(r.stdout_bytes, "OK null\n") << r.stderr_bytes;
  EXPECT_FALSE(fsys::exists(dir.path() / "folder"));
  EXPECT_TRUE(fsys::exists(data / "Trash" / "files" / "folder" / "inner"));
  auto missing =
      invoke({"move_to_trash", R"({"path":")" + (dir.path() / "nope").string() + R"("})"},
             {{"XDG_DATA_HOME", data.string()}, {"HOME", dir.path().string()}});
  EXPECT_TRUE(missing.stdout_bytes.starts_with("ERR ")) << missing.stdout_bytes;
}

// The system reads a path only up to a NUL, so a path holding one would name
// another item: every command that takes a path refuses it.
TEST(DesktopHelpers, RefusePathsWithANul) {
  TempDir dir;
  FakeOpener opener(dir.path());
  const auto folder = dir.path() / "folder";
  fsys::create_directories(folder);
  const std::string nul = folder.string() + R"(\u0000/nonexistent)";
  const std::string refused = R"(ERR "the path contains a NUL character")";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fs_list_dir", "ERR \"Not a directory: " + nul + "\""},
      {"fs_create_dir", R"x(ERR "Failed to create directory: Invalid argument (os error 22)")x"},
      {"move_to_trash", refused},
      {"reveal_in_finder", refused},
      {"open_file_with_default_app", refused},
  };
  auto env = opener.env();
  env["XDG_DATA_HOME"] = (dir.path() / "data").string();
  env["HOME"] = dir.path().string();
  for (const auto& [command, answer] : cases) {
    auto r = invoke({command, R"({"path":")" + nul + R"("})"}, env);
    EXPECT_EQ(r.stdout_bytes, answer + "\n") << command;
  }
  EXPECT_TRUE(fsys::is_directory(folder));
  EXPECT_TRUE(fsys::is_empty(folder));
  EXPECT_EQ(opener.opened(false), "");
}

}  // namespace

namespace {

// Everything below `root`, by name: a file by its text, a link by its target, a folder as "/".
std::map<std::string, std::string> tree_of(const fsys::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fsys::recursive_directory_iterator(root)) {
    const auto rel = fsys::relative(e.path(), root).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + fsys::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[rel] = corvane::files::read(e.path()).value_or("?");
    } else {
      out[rel] = "/";
    }
  }
  return out;
}

// A project folder in which a run planted links: to the home folder and to a file in it, to a
// and one that stays inside the project.
class PlantedLinks {
 public:
  explicit PlantedLinks(const fsys::path& dir)
      : dir_(dir), home_(dir / "home"), project_(dir / "project") {
    fsys::create_directories(home_ / "folder");
    EXPECT_TRUE(corvane::files::write_atomic(home_ / "notes.txt", "mine"));
  }
  // The project as the run left it, made afresh.
  void plant() const {
    fsys::remove_all(project_);
    fsys::create_directories(project_ / "docs");
    fsys::create_directories(project_ / "src");
    EXPECT_TRUE(corvane::files::write_atomic(project_ / "src" / "a.txt", "a"));
    fsys::create_symlink(home_, project_ / "docs" / "home-notes");
    fsys::create_symlink(home_ / "notes.txt", project_ / "docs" / "notes-link");
    fsys::create_symlink("../src", project_ / "docs" / "inside");
  }
  std::string in_project(std::string_view rel) const { return (project_ / rel).string(); }
  std::string args(std::string_view rel, bool agreed = false) const {
    corvane::json::Value a = {{"path", in_project(rel)}, {"project", project_.string()}};
    if (agreed) a["leaveProject"] = true;
    return a.dump();
  }
  const fsys::path& home() const { return home_; }
  fsys::path dir() const { return dir_; }

 private:
  fsys::path dir_;
  fsys::path home_;
  fsys::path project_;
};

}  // namespace

// Every file action of the Files screen names its project: a link a run planted that would take
// the action out of it stops the action, and the answer says where the link leads; the home is
// left as it was and nothing is opened. The person's agreement lets it go there. A link itself
// is trashed as the link, and links that stay inside the project are simply followed.
TEST(DesktopHelpers, AskBeforeALinkTakesAFileActionOutOfTheProject) {
  TempDir dir;
  FakeOpener opener(dir.path());
  PlantedLinks links(dir.path());
  auto env = opener.env();
  env["XDG_DATA_HOME"] = (dir.path() / "data").string();
  env["HOME"] = links.home().string();
  struct Case {
    std::string command;
    std::string path;      // in the project
    std::string leads_to;  // below the temporary folder; empty: done without asking
    std::string opened{};  // in the project, what the opener was given; empty: the path
  };
  const std::vector<Case> cases = {
      {"move_to_trash", "docs/home-notes", ""},
      {"move_to_trash", "docs/notes-link", ""},
      {"move_to_trash", "docs/home-notes/notes.txt", "home/notes.txt"},
      {"move_to_trash", "docs/home-notes/../notes-link", ""},
      {"move_to_trash", "docs/inside/a.txt", ""},
      {"fs_create_dir", "docs/home-notes/new/deeper", "home/new/deeper"},
      {"fs_create_dir", "docs/inside/new", ""},
      {"open_file_with_default_app", "docs/notes-link", "home/notes.txt"},
      {"open_file_with_default_app", "docs/home-notes/notes.txt", "home/notes.txt"},
      {"open_file_with_default_app", "docs/inside/a.txt", ""},
      {"reveal_in_finder", "docs/home-notes", "home"},
      {"reveal_in_finder", "docs/home-notes/folder", "home/folder"},
      {"reveal_in_finder", "docs/inside", ""},
      {"reveal_in_finder", "docs/notes-link", "", "docs"},
  };
  const auto done = [&](const Case& c) {
    const auto path = fsys::path(links.in_project(c.path)).lexically_normal();
    if (c.command == "move_to_trash") return !fsys::exists(fsys::symlink_status(path));
    if (c.command == "fs_create_dir") return fsys::is_directory(path);
    const auto given = c.opened.empty() ? path : fsys::path(links.in_project(c.opened));
    return opener.opened() == given.string() + "\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    links.plant();
    fsys::remove(dir.path() / "opened.log");
    const auto home_before = tree_of(links.home());
    auto r = invoke({c.command, links.args(c.path)}, env);
    if (c.leads_to.empty()) {
      EXPECT_EQ(r.stdout_bytes, "OK null\n") << r.stderr_bytes;
      EXPECT_TRUE(done(c));
      EXPECT_EQ(tree_of(links.home()), home_before);
      continue;
    }
    const corvane::json::Value asked = {{"leavesProject", (dir.path() / c.leads_to).string()}};
    EXPECT_EQ(r.stdout_bytes, "OK " + asked.dump() + "\n") << r.stderr_bytes;
    EXPECT_EQ(tree_of(links.home()), home_before);
    EXPECT_EQ(opener.opened(false), "");

    r = invoke({c.command, links.args(c.path, true)}, env);
    EXPECT_EQ(r.stdout_bytes, "OK null\n") << r.stderr_bytes;
    if (c.command == "move_to_trash" || c.command == "fs_create_dir") {
      EXPECT_NE(tree_of(links.home()), home_before);
    } else {
      EXPECT_NE(opener.opened(), "");
    }
    // The home as it was, for the next case.
    fsys::remove_all(links.home() / "new");
    ASSERT_TRUE(corvane::files::write_atomic(links.home() / "notes.txt", "mine"));
  }
}
