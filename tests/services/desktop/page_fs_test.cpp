#include "services/desktop/page_fs.hpp"

#include "common/files.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace {
using namespace corvane;
using namespace corvane::desktop;
namespace fs = std::filesystem;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class PageFs : public testing::Test {
 protected:
  std::string at(std::string_view name) const { return (dir_.path() / name).string(); }

  test::TempDir dir_;
};

TEST_F(PageFs, WritesReadsRenamesAndStatsInsideADotFolder) {
  fs::create_directory(dir_.path() / ".corvane");
  const auto first = at(".corvane/x.json");
  const auto second = at(".corvane/y.json");
  const auto before = now_ms();

  ASSERT_TRUE(fs_write_text_file(first, R"({"a": 1})"));
  EXPECT_EQ(fs_read_text_file(first).value(), R"({"a": 1})");
  EXPECT_EQ(fs_read_file_base64(first).value(), "eyJhIjogMX0=");
  EXPECT_TRUE(fs_exists(first).value());

  ASSERT_TRUE(fs_rename(first, second));
  EXPECT_FALSE(fs_exists(first).value());
  EXPECT_TRUE(fs_exists(second).value());

  // Replacing the file keeps its permissions.
  ::chmod(second.c_str(), 0640);
  ASSERT_TRUE(fs_write_text_file(second, "longer text"));
  const auto st = fs_stat(second).value();
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isDirectory"], false);
  EXPECT_EQ(st["isSymlink"], false);
  EXPECT_EQ(st["size"], 11);
  EXPECT_EQ(st["mode"], 0640);
  EXPECT_EQ(st["readonly"], false);
  for (const auto* key : {"mtime", "atime"}) {
    ASSERT_TRUE(st[key].is_number_integer()) << key;
    EXPECT_GE(st[key].get<int64_t>(), before - 1000) << key;
    EXPECT_LE(st[key].get<int64_t>(), now_ms() + 1000) << key;
  }
  EXPECT_TRUE(st["birthtime"].is_null() || st["birthtime"].is_number_integer());
}

TEST_F(PageFs, ReadsTextLossilyAndBytesAsPaddedBase64) {
  const auto file = at("bytes.bin");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  ASSERT_TRUE(files::write_atomic(file, all));
  EXPECT_EQ(
      fs_read_file_base64(file).value(),
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
      "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
      "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF"
      "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");

  const std::pair<std::string, std::string> padding[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [text, encoded] : padding) {
    ASSERT_TRUE(files::write_atomic(file, text));
    EXPECT_EQ(fs_read_file_base64(file).value(), encoded) << text;
  }

  ASSERT_TRUE(files::write_atomic(file,
                                  "a\xFF"
                                  "b"));
  EXPECT_EQ(fs_read_text_file(file).value(),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(PageFs, ReportsRefusalsAndSystemErrors) {
  const auto missing = at("missing.txt");
  const auto nul = at("a") + std::string(1, '\0') + "b";
  const std::string no_entry = "No such file or directory (os error 2)";
  struct Case {
    std::expected<void, std::string> result;
    std::string error;
  };
  const auto drop = [](const auto& r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Case cases[] = {
      {drop(fs_read_text_file("notes.txt")),
       "read_text_file refused: `notes.txt` is not an absolute path"},
      {drop(fs_stat("")), "stat refused: `` is not an absolute path"},
      {drop(fs_exists(nul)), "exists refused: the path contains a NUL character"},
      {fs_write_text_file(nul, "x"), "write_text_file refused: the path contains a NUL character"},
      {fs_rename(missing, "rel"), "rename refused: `rel` is not an absolute path"},
      {drop(fs_read_text_file(missing)), "read_text_file `" + missing + "` failed: " + no_entry},
      {drop(fs_read_file_base64(missing)), "read_file `" + missing + "` failed: " + no_entry},
      {drop(fs_stat(missing)), "stat `" + missing + "` failed: " + no_entry},
      {fs_rename(missing, at("to.txt")), "rename `" + missing + "` failed: " + no_entry},
      {fs_write_text_file(at("no-folder/x.txt"), "x"),
       "write_text_file `" + at("no-folder/x.txt") + "` failed: " + no_entry},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.error;
    EXPECT_EQ(c.result.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "no-folder"));
}

TEST_F(PageFs, ExistsFailsWhenTheSystemCannotTell) {
  // A link to itself cannot be resolved: that is an error, not "missing".
  const auto loop = at("loop");
  fs::create_symlink(loop, loop);
  EXPECT_EQ(fs_exists(loop).error(),
            "exists `" + loop + "` failed: Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(fs_exists(at("missing/deeper")).value());
}

TEST_F(PageFs, StatFollowsLinksUnlessAskedNotTo) {
  const auto target = at("target.txt");
  const auto link = at("link");
  ASSERT_TRUE(files::write_atomic(target, "abc"));
  ::chmod(target.c_str(), 0444);
  fs::create_symlink(target, link);

  const auto followed = fs_stat(link).value();
  EXPECT_EQ(followed["isFile"], true);
  EXPECT_EQ(followed["isSymlink"], false);
  EXPECT_EQ(followed["size"], 3);
  EXPECT_EQ(followed["mode"], 0444);
  EXPECT_EQ(followed["readonly"], true);

  const auto own = fs_stat(link, true).value();
  EXPECT_EQ(own["isFile"], false);
  EXPECT_EQ(own["isSymlink"], true);
  EXPECT_EQ(own["size"], target.size());

  const auto folder = fs_stat(dir_.path().string()).value();
  EXPECT_EQ(folder["isDirectory"], true);
  EXPECT_EQ(folder["isFile"], false);
}

TEST_F(PageFs, WritesThroughLinksAndKeepsThem) {
  fs::create_directory(dir_.path() / "sub");
  ASSERT_TRUE(files::write_atomic(at("sub/real.txt"), "old"));
  fs::create_symlink("sub/real.txt", at("relative.txt"));
  fs::create_symlink(at("relative.txt"), at("chain.txt"));
  fs::create_symlink("missing.txt", at("sub/dangling.txt"));

  ASSERT_TRUE(fs_write_text_file(at("relative.txt"), "one"));
  EXPECT_EQ(files::read(at("sub/real.txt")).value(), "one");
  ASSERT_TRUE(fs_write_text_file(at("chain.txt"), "two"));
  EXPECT_EQ(files::read(at("sub/real.txt")).value(), "two");
  // A dangling link's target is created.
  ASSERT_TRUE(fs_write_text_file(at("sub/dangling.txt"), "new"));
  EXPECT_EQ(files::read(at("sub/missing.txt")).value(), "new");
  for (const auto* link : {"relative.txt", "chain.txt", "sub/dangling.txt"}) {
    EXPECT_TRUE(fs::is_symlink(at(link))) << link;
  }

  fs::create_symlink("b", at("a"));
  fs::create_symlink("a", at("b"));
  const auto looped = fs_write_text_file(at("a"), "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "write_text_file `" + at("a") +
                                "` failed: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(at("a")));
}

// An editor's save in a project folder that a stranger could write into, beside the home
// folder it must not reach through a link planted in the project.
class ProjectSave : public PageFs {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "project" / "sub");
    fs::create_directories(dir_.path() / "home" / "docs");
    ASSERT_TRUE(files::write_atomic(at("home/victim.txt"), "HELLO"));
    ASSERT_TRUE(files::write_atomic(at("home/docs/notes.txt"), "private"));
  }
  // What a save did, in words a failed comparison shows.
  static std::string outcome(const std::expected<std::optional<std::string>, std::string>& r) {
    if (!r) return "failed: " + r.error();
    return *r ? "leaves the project to " + **r : "saved";
  }
  std::string leaves(std::string_view rel) const { return "leaves the project to " + at(rel); }
  SaveOptions in_project(std::optional<std::string> identity = std::nullopt) const {
    return {.project = at("project"), .identity = std::move(identity)};
  }
  // Everything below the home folder, name and text (a link by its target).
  std::map<std::string, std::string> home() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "home")) {
      const auto rel = fs::relative(e.path(), dir_.path()).string();
      if (e.is_symlink()) {
        out[rel] = "-> " + fs::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        out[rel] = files::read(e.path()).value();
      } else {
        out[rel] = "/";
      }
    }
    return out;
  }
};

// Links planted before the file was opened: each one that leads out of the project, at the
// file or at a folder on the way, is not written through; the answer names where it leads.
// With the person's consent the save follows it.
TEST_F(ProjectSave, AsksBeforeLeavingTheProjectThroughAPlantedLink) {
  struct Planted {
    const char* save;  // inside the project
    std::vector<std::pair<const char*, std::string>> links;
    const char* leads_to;  // below the temporary folder
  };
  const std::vector<Planted> cases = {
      {"todo.txt", {{"todo.txt", at("home/victim.txt")}}, "home/victim.txt"},
      {"rel.txt", {{"rel.txt", "../home/victim.txt"}}, "home/victim.txt"},
      {"chain.txt",
       {{"chain.txt", "hop.txt"}, {"hop.txt", at("home/victim.txt")}},
       "home/victim.txt"},
      {"docs/notes.txt", {{"docs", at("home/docs")}}, "home/docs/notes.txt"},
      {"docs/new.txt", {{"docs", at("home/docs")}}, "home/docs/new.txt"},
      {"sub/deep/x.txt", {{"sub/deep", "../../home"}}, "home/x.txt"},
      {"dangling.txt", {{"dangling.txt", at("home/created.txt")}}, "home/created.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.save);
    for (const auto& [link, target] : c.links)
      fs::create_symlink(target, at("project/" + std::string(link)));
    const auto before = home();
    const auto save = at("project/" + std::string(c.save));
    const auto answer = fs_save_text_file(save, "mine", in_project());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, std::optional(at(c.leads_to)));
    EXPECT_EQ(home(), before);

    auto agreed = in_project();
    agreed.leave_project = true;
    ASSERT_EQ(outcome(fs_save_text_file(save, "mine", agreed)), "saved");
    EXPECT_EQ(files::read(at(c.leads_to)).value(), "mine");
    ASSERT_TRUE(files::write_atomic(at("home/victim.txt"), "HELLO"));
    ASSERT_TRUE(files::write_atomic(at("home/docs/notes.txt"), "private"));
    for (const auto& [link, target] : c.links) fs::remove(at("project/" + std::string(link)));
  }
}

// A rename of the Files screen takes each entry itself, a link included, and stops before a
// link among its folders takes either name out of the project, unless the person agreed; a
// link that stays inside is followed.
TEST_F(ProjectSave, RenamesAskBeforeALinkAmongTheFoldersLeavesTheProject) {
  fs::create_symlink(at("home/docs"), at("project/docs"));
  fs::create_symlink("sub", at("project/inlink"));
  ASSERT_TRUE(files::write_atomic(at("project/sub/mine.txt"), "mine"));
  struct Case {
    const char* from;
    const char* to;
    const char* leads_to;  // below the temporary folder; empty: renamed
  };
  const Case cases[] = {
      {"docs/notes.txt", "docs/renamed.txt", "home/docs/notes.txt"},
      {"sub/mine.txt", "docs/mine.txt", "home/docs/mine.txt"},
      {"sub/../docs/notes.txt", "sub/notes.txt", "home/docs/notes.txt"},
      {"inlink/mine.txt", "inlink/ours.txt", ""},
      {"docs", "sub/docs-link", ""},
  };
  const InProject where{.project = at("project")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const auto before = home();
    const auto from = at("project/" + std::string(c.from));
    const auto to = at("project/" + std::string(c.to));
    const auto answer = fs_rename_in_project(from, to, where);
    EXPECT_EQ(outcome(answer), *c.leads_to ? leaves(c.leads_to) : "saved");
    EXPECT_EQ(home(), before);
    EXPECT_NE(fs::exists(fs::symlink_status(from)), *c.leads_to == '\0');
  }
  EXPECT_TRUE(fs::is_symlink(at("project/sub/docs-link")));
  EXPECT_EQ(files::read(at("project/sub/ours.txt")).value(), "mine");

  auto agreed = where;
  agreed.leave_project = true;
  ASSERT_EQ(outcome(fs_rename_in_project(at("project/sub/docs-link/notes.txt"),
                                         at("project/sub/docs-link/moved.txt"), agreed)),
            "saved");
  EXPECT_EQ(files::read(at("home/docs/moved.txt")).value(), "private");
}

// Inside the project, a save writes as before, a link that stays inside included, and the
// link stays a link.
TEST_F(ProjectSave, WritesInsideTheProjectWithoutAsking) {
  ASSERT_TRUE(files::write_atomic(at("project/sub/real.txt"), "old"));
  fs::create_symlink("sub/real.txt", at("project/alias.txt"));
  fs::create_symlink("sub", at("project/folder"));
  const auto before = home();
  for (const auto* save : {"sub/real.txt", "alias.txt", "folder/real.txt", "fresh.txt"}) {
    const auto written = fs_save_text_file(at("project/" + std::string(save)), save, in_project());
    ASSERT_EQ(outcome(written), "saved") << save;
  }
  EXPECT_EQ(files::read(at("project/sub/real.txt")).value(), "folder/real.txt");
  EXPECT_EQ(files::read(at("project/fresh.txt")).value(), "fresh.txt");
  EXPECT_TRUE(fs::is_symlink(at("project/alias.txt")));
  EXPECT_EQ(home(), before);
}

// A link swapped in after the file was opened, to a file of the same size and modification
// time: the identity tells them apart, and the save does not go through the link. A regular
// file swapped in is refused as a change on disk.
TEST_F(ProjectSave, ALinkSwappedInAfterOpeningIsToldApartByIdentity) {
  const auto todo = at("project/todo.txt");
  ASSERT_TRUE(files::write_atomic(todo, "hello"));
  const auto opened = fs_stat(todo).value();
  const auto identity = opened["identity"].get<std::string>();

  struct stat st {};
  ASSERT_EQ(::stat(todo.c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("home/victim.txt").c_str(), times, 0), 0);
  // The file read is moved aside, so that no later file takes its inode number.
  fs::rename(todo, at("project/.read"));
  fs::create_symlink(at("home/victim.txt"), todo);

  const auto now = fs_stat(todo).value();
  EXPECT_EQ(now["size"], opened["size"]);
  EXPECT_EQ(now["mtime"], opened["mtime"]);
  EXPECT_NE(now["identity"], opened["identity"]);

  const auto before = home();
  EXPECT_EQ(outcome(fs_save_text_file(todo, "mine", in_project(identity))),
            leaves("home/victim.txt"));
  EXPECT_EQ(home(), before);

  // A regular file in its place, alike in size and time.
  fs::remove(todo);
  ASSERT_TRUE(files::write_atomic(todo, "HOWDY"));
  ASSERT_EQ(::utimensat(AT_FDCWD, todo.c_str(), times, 0), 0);
  EXPECT_EQ(
      outcome(fs_save_text_file(todo, "mine", in_project(identity))),
      "failed: write_text_file `" + todo + "` failed: the file changed on disk since it was read");
  EXPECT_EQ(files::read(todo).value(), "HOWDY");
  const auto fresh = fs_stat(todo).value()["identity"].get<std::string>();
  EXPECT_EQ(outcome(fs_save_text_file(todo, "mine", in_project(fresh))), "saved");
  EXPECT_EQ(files::read(todo).value(), "mine");
}

// Saves as a user without special rights (the test drops to `nobody` when it
// runs as the superuser): what the user may not write is refused with the
// system's text, devices and FIFOs stay, every name of a file sees the new
// text, and nothing else changes.
TEST_F(PageFs, SavesRespectPermissionsAndKinds) {
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kOther = 4321;
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? kNobody : ::geteuid();
  const gid_t group = root ? kNobody : ::getegid();
  // A folder everyone may change, like a shared project folder.
  const fs::path shared = dir_.path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const auto make = [&](const char* name, const char* text, mode_t mode, uid_t owner) {
    const auto path = shared / name;
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (root) {
      ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    }
  };
  make("own.txt", "own", 0644, user);
  make("own-readonly.txt", "kept", 0444, user);
  make("linked.txt", "linked", 0644, user);
  ASSERT_EQ(::link((shared / "linked.txt").c_str(), (shared / "other-name.txt").c_str()), 0);
  ASSERT_EQ(::mkfifo((shared / "fifo").c_str(), 0666), 0);
  fs::create_symlink("fresh.txt", shared / "dangling.txt");
  fs::create_directory(shared / "folder");
  if (root) {
    make("theirs.txt", "theirs", 0644, kOther);
    make("theirs-open.txt", "theirs", 0666, kOther);
    ASSERT_EQ(::chown((shared / "fifo").c_str(), kNobody, kNobody), 0);
  }

  struct Case {
    const char* name;
    const char* answer;  // "" when written
    const char* after;   // the text the file then holds
    bool needs_root = false;
  };
  const Case cases[] = {
      {"own.txt", "", "new"},
      {"own-readonly.txt", "Permission denied (os error 13)", "kept"},
      {"theirs.txt", "Permission denied (os error 13)", "theirs", true},
      {"theirs-open.txt", "", "new", true},
      {"linked.txt", "", "new"},
      {"dangling.txt", "", "new"},
      {"fifo", "not a regular file", nullptr},
      {"folder", "Is a directory (os error 21)", nullptr},
  };
  // The answers come from a child process that gave up the superuser's
  // rights for good.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0)) {
      ::_exit(2);
    }
    if (::setuid(0) == 0) ::_exit(3);
    std::string answers;
    for (const auto& c : cases) {
      if (c.needs_root && !root) {
        answers += '\n';
        continue;
      }
      const auto path = (shared / c.name).string();
      auto r = fs_write_text_file(path, "new");
      const std::string prefix = "write_text_file `" + path + "` failed: ";
      answers += (r ? "" : r.error().substr(r.error().starts_with(prefix) ? prefix.size() : 0));
      answers += '\n';
    }
    (void)!::write(out[1], answers.data(), answers.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answers;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) answers.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::istringstream lines(answers);
  for (const auto& c : cases) {
    std::string answer;
    std::getline(lines, answer);
    if (c.needs_root && !root) continue;
    EXPECT_EQ(answer, c.answer) << c.name;
    if (c.after != nullptr) {
      EXPECT_EQ(files::read(shared / c.name).value(), c.after) << c.name;
    }
  }
  // The other name of the linked file sees the new text; the link stays a
  // link; the FIFO and the folder stay what they were; a written file of
  // another user is still theirs.
  EXPECT_EQ(files::read(shared / "other-name.txt").value(), "new");
  EXPECT_TRUE(fs::is_symlink(shared / "dangling.txt"));
  EXPECT_TRUE(fs::is_fifo(shared / "fifo"));
  EXPECT_TRUE(fs::is_directory(shared / "folder"));
  struct stat st {};
  ASSERT_EQ(::stat((shared / "own.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  if (root) {
    ASSERT_EQ(::stat((shared / "theirs-open.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
  }
  // No temporaries are left.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(shared)) names.insert(e.path().filename());
  std::set<std::string> expected{"own.txt", "own-readonly.txt", "linked.txt", "other-name.txt",
                                 "fifo",    "dangling.txt",     "fresh.txt",  "folder"};
  if (root) expected.insert({"theirs.txt", "theirs-open.txt"});
  EXPECT_EQ(names, expected);
}

// Reads of what is not a regular file are refused at once: a FIFO without a
// writer would block for good, a device may never end.
TEST_F(PageFs, ReadsOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", at("notes.md"));
  for (const std::string& path : {at("fifo"), at("notes.md"), std::string("/dev/null")}) {
    EXPECT_EQ(fs_read_text_file(path).error(),
              "read_text_file `" + path + "` failed: not a regular file");
    EXPECT_EQ(fs_read_file_base64(path).error(),
              "read_file `" + path + "` failed: not a regular file");
  }
  // A sparse file just past the limit costs no disk and is refused unread.
  const auto big = at("big.txt");
  std::ofstream(big) << "x";
  fs::resize_file(big, kPageReadLimit + 1);
  EXPECT_EQ(fs_read_file_base64(big).error(),
            fmt::format("read_file `{}` failed: the file is larger than the limit of {} bytes", big,
                        kPageReadLimit));
}

}  // namespace
