/*
 * Exercises the file helpers on real temporary folders and compares what they leave on disk, byte
 * for byte and name by name. The writing tests look for torn content, stray temporaries and
 * replaced files, using locks and inotify to see what a finished write no longer shows. The
 * reading tests use pipes, devices and sizes around the limit. Failures are compared with the
 * system's own error text, so the exact wording is part of what is checked.
 */
#include "common/files.hpp"
#include "common/os_error.hpp"
#include "common/text.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

namespace {
using namespace corvane;

// The form is the system's message followed by the number in brackets. Other tests in this file
// compare against the same wording.
TEST(OsError, ReadsLikeTheSystemText) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries) {
  test::TempDir dir;
  const auto path = dir.path() / "state.json";
  ASSERT_TRUE(files::write_atomic(path, "first version, rather long"));
  // The second text is shorter than the first, so a write over the old bytes would leave a tail
  // behind.
  ASSERT_TRUE(files::write_atomic(path, "second"));
  EXPECT_EQ(files::read(path).value(), "second");
  // A single entry means that the target is there and that neither write left a temporary beside
  // it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(Files, ConcurrentWritersNeverLeaveATornFile) {
  test::TempDir dir;
  const auto path = dir.path() / "shared.json";
  // The two texts differ in both letter and length, so a mixture or a partial text equals neither.
  const std::string a(200000, 'a'), b(100000, 'b');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // Threads 1 and 3 write a while 0 and 2 write b. A failed ASSERT ends the loop of its own
      // thread only.
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(files::write_atomic(path, t % 2 ? a : b));
    });
  }
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      auto content = files::read(path);
      // A read may come before the first write has finished, when there is no file yet, so a
      // failed read is passed over.
      if (content) {
        EXPECT_TRUE(*content == a || *content == b);
      }
    }
  });
  // The writers are joined before the flag is set, so the reader keeps checking until the last
  // write. The reader must be joined too, as destroying a running std::thread ends the program.
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
}

// Returns a set because directory iteration has no fixed order.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    out.insert(e.path().filename().string());
  }
  return out;
}

TEST(Files, NewFileTakesTheFirstFreeNameAndReplacesNothing) {
  test::TempDir dir;
  std::ofstream(dir.path() / "a") << "old";
  // Turns the number of the attempt into a name: 0 gives a, 1 gives b.
  const auto names = [](int n) { return std::string(1, static_cast<char>('a' + n)); };
  // The name a is taken, so the second of the two allowed attempts succeeds and the path actually
  // used is returned.
  EXPECT_EQ(files::write_new(dir.path(), names, 2, "new").value(), dir.path() / "b");
  EXPECT_EQ(files::read(dir.path() / "a").value(), "old");
  EXPECT_EQ(files::read(dir.path() / "b").value(), "new");
  // Both names are now taken, so the attempts run out and the caller gets the system's error for
  // an existing file.
  EXPECT_EQ(files::write_new(dir.path(), names, 2, "more").error(), "File exists (os error 17)");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b"}));
}

// What a write finds in its folder, and whether it is still there afterwards:
// only temporaries with this program's mark that no writer holds go, however
// young; files of the same form without the mark are someone else's.
TEST(Files, WritesRemoveOnlyTheirOwnLeftoverTemporaries) {
  // An entry without a kind is a plain file. The names that stay each miss the pattern in one way,
  // such as seven digits, capitals or the letter g, or fit it but are held, a folder or owned by
  // another user.
  struct Entry {
    const char* name;
    bool stays;
    enum { kFile, kFolder, kOtherOwner, kHeld } kind = kFile;
  } entries[] = {
      {".state.json.corvane-0a1b2c3d.tmp", false},
      {".other.txt.corvane-deadbeef.tmp", false},
      {".state.json.corvane-0a1b2c3e.tmp", true, Entry::kHeld},
      {".state.json.0a1b2c3d.tmp", true},
      {".notes.md.deadbeef.tmp", true},
      {"notes.tmp", true},
      {".state.json.corvane-.tmp", true},
      {".state.json.corvane-0a1b2c3.tmp", true},
      {".state.json.corvane-0A1B2C3D.tmp", true},
      {".state.json.corvane-0a1b2c3g.tmp", true},
      {".dir.corvane-0a1b2c3d.tmp", true, Entry::kFolder},
      {".theirs.corvane-0a1b2c3d.tmp", true, Entry::kOtherOwner},
  };
  // Every way of writing has to clean up alike, so each saves the same target in a fresh folder.
  const std::function<void(const std::filesystem::path&)> writers[] = {
      [](const auto& dir) { ASSERT_TRUE(files::write_atomic(dir / "state.json", "{}")); },
      [](const auto& dir) { ASSERT_TRUE(files::write_private(dir / "state.json", "{}")); },
      [](const auto& dir) {
        ASSERT_TRUE(files::write_new(
            dir, [](int) { return "state.json"; }, 1, "{}"));
      },
  };
  for (const auto& write : writers) {
    test::TempDir dir;
    std::set<std::string> expected{"state.json"};
    std::vector<int> held;
    for (const auto& e : entries) {
      const auto path = dir.path() / e.name;
      if (e.kind == Entry::kFolder) {
        std::filesystem::create_directory(path);
      } else {
        std::ofstream(path) << "partial";
      }
      // Only the superuser can give a file away.
      if (e.kind == Entry::kOtherOwner && ::geteuid() != 0) continue;
      // Reached for another owner's file only as the superuser. For other users the loop has
      // already moved on: the file made above is then their own, an ordinary leftover, and is
      // rightly not added to the expected names.
      if (e.kind == Entry::kOtherOwner) {
        ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
      }
      // A write in progress, as another process holds it.
      if (e.kind == Entry::kHeld) {
        held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        // The lock belongs to the open descriptor, so it has to stay open until the write has been
        // checked. Closing it releases the lock.
        ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
      }
      if (e.stays) expected.insert(e.name);
    }
    // The write saves state.json but also has to remove the leftover of other.txt, so cleaning
    // covers the folder and not just the target.
    write(dir.path());
    EXPECT_EQ(names_in(dir.path()), expected);
    for (int fd : held) ::close(fd);
  }
}

// The names of the files created in `dir` while `act` runs.
std::vector<std::string> names_created_in(const std::filesystem::path& dir,
                                          const std::function<void()>& act) {
  // Non-blocking, so that the read loop below ends once the queued events are used up instead of
  // waiting for more.
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(in, 0);
  // The watch is in place before the action runs, so no creation is missed. A file renamed into
  // place is reported as a move and not as a creation, so it is not collected.
  EXPECT_GE(::inotify_add_watch(in, dir.c_str(), IN_CREATE), 0);
  act();
  std::vector<std::string> out;
  // Aligned for the event type because the bytes are read through a cast, with room for 64 events
  // whose names have full length.
  alignas(inotify_event) char buf[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
  for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0) out.emplace_back(e->name);
      // Events vary in size: a fixed header, then len bytes of name with its padding. Stepping by
      // the header alone would land inside the name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(in);
  return out;
}

// Targets whose names take up to the whole limit of 255 bytes: every writer
// saves them through a temporary of the same folder that fits, is cut short on
// a character's boundary, and is cleaned up as its own when a write left it.
TEST(Files, LongNamesAreWrittenThroughTemporariesThatFit) {
  const std::string cjk = "\xe6\x96\x87";        // three bytes
  const std::string emoji = "\xf0\x9f\x93\x84";  // four bytes
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // A temporary adds 22 bytes to the name: a dot, ".corvane-", eight digits and ".tmp". That
  // leaves 233 of the 255, so 230 + 4 = 234 is one too many. In "a" plus three-byte characters,
  // 232 bytes follow the a, and 232 / 3 is not whole, so a plain cut would split a character.
  const struct {
    const char* label;
    std::string name;
  } names[] = {
      {"ascii, the limit", std::string(251, 'n') + ".txt"},
      {"ascii, a byte over what fits unchanged", std::string(230, 'n') + ".txt"},
      {"cjk, the limit", times(cjk, 85)},
      {"cjk, 78 characters", times(cjk, 78)},
      {"cjk cut inside a character", "a" + times(cjk, 84) + "bc"},
      {"emoji cut inside a character", "ab" + times(emoji, 63) + "c"},
  };
  const std::function<std::expected<void, std::string>(const std::filesystem::path&,
                                                       const std::string&, std::string_view)>
      writers[] = {
          [](const auto& dir, const auto& name, auto text) {
            return files::write_atomic(dir / name, text);
          },
          [](const auto& dir, const auto& name, auto text) {
            return files::write_private(dir / name, text);
          },
          [](const auto& dir, const auto& name, auto text) -> std::expected<void, std::string> {
            // write_new replaces nothing, so the file of the round before has to go first, or the
            // single name on offer would be taken.
            std::filesystem::remove(dir / name);
            auto made = files::write_new(
                dir, [&](int) { return name; }, 1, text);
            if (!made) return std::unexpected(made.error());
            return {};
          },
      };
  for (const auto& [label, name] : names) {
    ASSERT_LE(name.size(), 255u) << label;
    for (size_t w = 0; w < std::size(writers); ++w) {
      SCOPED_TRACE(::testing::Message() << label << ", writer " << w);
      test::TempDir dir;
      std::vector<std::string> made;
      for (const char* text : {"first", "second"}) {
        auto seen = names_created_in(dir.path(), [&] {
          auto ok = writers[w](dir.path(), name, text);
          EXPECT_TRUE(ok) << ok.error();
        });
        // Gathers the names from both writes, so that a name used twice can be noticed below.
        made.insert(made.end(), seen.begin(), seen.end());
        EXPECT_EQ(files::read(dir.path() / name).value_or(""), text);
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
      }
      // Without any recorded name the checks in the loop below would pass without testing
      // anything.
      ASSERT_FALSE(made.empty());
      std::set<std::string> temporaries(made.begin(), made.end());
      EXPECT_EQ(temporaries.size(), made.size()) << "a temporary name came back";
      for (const auto& tmp : temporaries) {
        EXPECT_NE(tmp, name);
        EXPECT_LE(tmp.size(), 255u) << tmp;
        EXPECT_TRUE(text::is_valid_utf8(tmp)) << tmp;
        // Takes the part between the leading dot and the mark. In ".n.txt.corvane-..." the mark is
        // found at 6, so 5 characters from position 1 give "n.txt". It must be a beginning of the
        // target's name.
        const auto stem = tmp.substr(1, tmp.find(".corvane-") - 1);
        EXPECT_TRUE(tmp.starts_with(".") && !stem.empty() && name.starts_with(stem)) << tmp;
      }
      // One left behind by a write cut short goes at the next write.
      std::ofstream(dir.path() / *temporaries.begin()) << "partial";
      // The leftover has a name the writer itself produced and no lock on it, so this write must
      // recognize it even where the stem was cut short.
      ASSERT_TRUE(writers[w](dir.path(), name, "third"));
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{name});
    }
  }
}

// Reads take regular files only, and never more than the limit.
TEST(Files, BoundedReadsRefuseWhatIsNotARegularFile) {
  test::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  // Nothing ever writes to this pipe, so a reader that waited for data would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The links have harmless names, but they are followed and the target is judged. This one would
  // never reach an end.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.md");
  std::filesystem::create_symlink(fifo, dir.path() / "fifo.md");
  for (const char* name : {"fifo", "fifo.md", "zero.md"}) {
    EXPECT_EQ(files::read_bounded(dir.path() / name, 1024).error(), "not a regular file") << name;
  }
  EXPECT_EQ(files::read_bounded("/dev/null", 1024).error(), "not a regular file");
  EXPECT_EQ(files::read_bounded(dir.path(), 1024).error(), "not a regular file");
  EXPECT_EQ(files::read_bounded(dir.path() / "missing", 1024).error(),
            "No such file or directory (os error 2)");

  const auto file = dir.path() / "big.txt";
  std::ofstream(file) << std::string(1024, 'x');
  // The limit itself is allowed: 1024 bytes pass with a limit of 1024 and fail with 1023.
  EXPECT_EQ(files::read_bounded(file, 1024).value(), std::string(1024, 'x'));
  EXPECT_EQ(files::read_bounded(file, 1023).error(),
            "the file is larger than the limit of 1023 bytes");
  // A file that claims no size but has more (as /proc files do) stops at the
  // limit too.
  EXPECT_EQ(files::read_bounded("/proc/self/maps", 16).error(),
            "the file is larger than the limit of 16 bytes");
}

// Writing in place keeps the file itself: its other names see the new text.
TEST(Files, InPlaceWritesKeepHardLinks) {
  test::TempDir dir;
  const auto a = dir.path() / "a.txt";
  const auto b = dir.path() / "b.txt";
  std::ofstream(a) << "a rather long first text";
  // Both names now refer to one file. Replacing a.txt by a rename would leave b.txt with the old
  // text.
  ASSERT_EQ(::link(a.c_str(), b.c_str()), 0);
  // Shorter than the text before it, so the rest of the old text must be cut off as well.
  ASSERT_TRUE(files::write_in_place(a, "short"));
  EXPECT_EQ(files::read(b).value(), "short");
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: a blocking open would wait for good.
  EXPECT_EQ(files::write_in_place(fifo, "x").error(), "No such device or address (os error 6)");
}

TEST(Files, ErrorsAreTheSystemText) {
  test::TempDir dir;
  EXPECT_EQ(files::read(dir.path() / "missing").error(), "No such file or directory (os error 2)");
  // The missing parent folder is reported and not created; making folders is left to create_dirs.
  EXPECT_EQ(files::write_atomic(dir.path() / "no" / "file", "x").error(),
            "No such file or directory (os error 2)");
  ASSERT_TRUE(files::create_dirs(dir.path() / "a" / "b"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
}

}  // namespace
