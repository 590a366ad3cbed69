/*
 * Exercises starting, feeding back, cancelling and ending child processes by running small real
 * programs, mostly `sh` lines, and comparing exit codes, bytes and error texts. Runs that should
 * succeed go through one helper that turns a start error into a test failure, while tests that
 * need a live child use `spawn` and then `wait`. What a child was given is read from outside or by
 * the child itself, through `/proc`. Some tests change state the whole process shares, such as
 * environment settings, signal handling and the forced sandbox mode, and put it back before they
 * end.
 */
#include "common/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/env.hpp"
#include "common/os_error.hpp"
#include "common/sandbox.hpp"
#include "common/text.hpp"

namespace corvane::process {
namespace {

namespace fs = std::filesystem;

// The line reaches `sh` as one argument after `-c`, so quoting, pipes and `$$` are the shell's to
// read. `sh` has no slash, so these runs also depend on the PATH lookup.
Options shell(std::string line) {
  return Options{.program = "sh", .args = {"-c", std::move(line)}};
}

// A run that could not start is recorded as a failure, but the caller goes on with an empty
// `Result` and can read its fields without a check. `result.error()` is only evaluated when the
// expectation fails.
Result run_ok(const Options& options, const Sink& sink = {}, const CancelToken* cancel = nullptr) {
  auto result = run(options, sink, cancel);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result ? std::move(*result) : Result{};
}

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` overwrites the six X's in place, so the template has to be a writable string and
    // holds the real name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "corvane-process-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // Links are resolved here because tests compare this path with what `pwd -P` prints, which is
    // resolved too.
    path_ = fs::canonical(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  void write(const std::string& name, const std::string& content, fs::perms perms) const {
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the permissions change, and a script is no longer open for writing when it is executed.
    std::ofstream(path_ / name) << content;
    fs::permissions(path_ / name, perms);
  }

 private:
  fs::path path_;
};

// A given environment replaces the default one, so a PATH is added for the shell and its tools to
// be found. A PATH the caller set is kept, which the lookup failures rely on.
std::map<std::string, std::string> env_with(std::map<std::string, std::string> vars) {
  if (!vars.contains("PATH")) vars["PATH"] = "/usr/bin:/bin";
  return vars;
}

TEST(ProcessRun, ShellLinesGiveOutputAndExitCode) {
  struct Case {
    std::string line;
    int exit_code;
    std::string out;
    std::string err;
  };
  // Death by a signal gives exit code -1, and output written before it is still delivered. The
  // expected `a\0b` is built with its length, 3, since a plain literal would stop at the NUL.
  const Case cases[] = {
      {"true", 0, "", ""},
      {"exit 3", 3, "", ""},
      {"echo hi; exit 7", 7, "hi\n", ""},
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"printf 'a\\0b'", 0, std::string("a\0b", 3), ""},
      {"echo before; kill -KILL $$", -1, "before\n", ""},
      {"kill -TERM $$", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = run_ok(shell(c.line));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.stdout_bytes, c.out);
    EXPECT_EQ(r.stderr_bytes, c.err);
    // Being killed by a signal is not the same as being cancelled: -1 appears in both cases, and
    // this flag tells them apart.
    EXPECT_FALSE(r.cancelled);
  }
}

TEST(ProcessRun, StdinIsDevNull) {
  // With no arguments `cat` copies its stdin until the end, so it finishes at once on an empty
  // stdin and would hang on an inherited terminal.
  const auto r = run_ok({.program = "cat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout_bytes, "");
  EXPECT_EQ(r.stderr_bytes, "");
}

TEST(ProcessRun, LargeOutputOnBothStreamsArrivesInSmallChunks) {
  constexpr size_t kSize = 1 << 20;
  // Both streams fill at the same time with more than a pipe holds by default, so reading one to
  // its end before the other would leave both sides stuck. `wait` lets the background writer
  // finish first, which puts all the `tail` lines after the `err` lines.
  const std::string line =
      "yes err | head -c 1048576 >&2 & yes out | head -c 1048576; wait; "
      "yes tail | head -c 1048576 >&2";
  for (const bool collect : {true, false}) {
    SCOPED_TRACE(collect ? "collected" : "not collected");
    std::string seen[2];
    size_t largest = 0;
    Options options = shell(line);
    // The sink receives everything in either case; this only decides whether the result keeps a
    // copy.
    options.collect = collect;
    const auto r = run_ok(options, [&](Stream s, std::string chunk) {
      largest = std::max(largest, chunk.size());
      seen[static_cast<int>(s)] += chunk;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LE(largest, 4096u);
    EXPECT_GT(largest, 0u);
    // Sizes are asserted, not just expected, because `substr(kSize, 10)` below throws on a string
    // shorter than `kSize`.
    ASSERT_EQ(seen[0].size(), kSize);
    ASSERT_EQ(seen[1].size(), 2 * kSize);
    EXPECT_EQ(seen[0].substr(0, 8), "out\nout\n");
    // `err\n` is 4 bytes and divides 1048576 evenly, so the first part ends on a whole line and
    // `tail` starts exactly at offset `kSize`.
    EXPECT_EQ(seen[1].substr(kSize, 10), "tail\ntail\n");
    if (collect) {
      EXPECT_EQ(r.stdout_bytes, seen[0]);
      EXPECT_EQ(r.stderr_bytes, seen[1]);
    } else {
      EXPECT_TRUE(r.stdout_bytes.empty());
      EXPECT_TRUE(r.stderr_bytes.empty());
    }
  }
}

TEST(ProcessRun, ChunksAreLossyUtf8AndCollectedBytesAreRaw) {
  // Byte 0xFF (octal 377) cannot occur in UTF-8, so the sink sees it as U+FFFD, three bytes, while
  // the valid `é` after it passes unchanged in both forms.
  std::string chunks;
  const auto r = run_ok(shell("printf '\\377ok \\303\\251'"), [&](Stream s, std::string chunk) {
    if (s == Stream::Stdout) chunks += chunk;
  });
  EXPECT_EQ(chunks, "\xEF\xBF\xBDok \xC3\xA9");
  EXPECT_EQ(r.stdout_bytes, "\xFFok \xC3\xA9");
}

// Characters of two, three and four bytes written so that reads end inside
// them: the chunks join up to the text written, and an unfinished character
// at the very end becomes U+FFFD.
TEST(ProcessRun, CharactersCutByAReadArriveWhole) {
  // One unit is 1+2+3+4 = 10 bytes, which does not divide 4096. The text grows to 12290 bytes; a
  // read ending at byte 8192 stops 2 bytes into a unit, inside `é`, and one ending at 12288 stops
  // inside the emoji.
  const std::string unit = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  std::string text;
  while (text.size() < 3 * 4096) text += unit;
  TempDir dir;
  // The two extra bytes begin a three-byte character that never gets its last byte.
  dir.write("text", text + "\xE2\x82", fs::perms::owner_read);
  for (const std::string line :
       {"cat text", "cat text >&2", "head -c 5000 text; sleep 0.2; cat text"}) {
    SCOPED_TRACE(line);
    Options options = shell(line);
    options.cwd = dir.path();
    std::string seen[2];
    size_t largest = 0;
    const auto r = run_ok(options, [&](Stream s, std::string chunk) {
      // Joining up correctly is not enough: each chunk must be valid by itself, so a cut character
      // has to wait for its remaining bytes.
      EXPECT_TRUE(text::is_valid_utf8(chunk));
      largest = std::max(largest, chunk.size());
      seen[static_cast<int>(s)] += chunk;
    });
    // The limit holds for the chunk as delivered, including any bytes carried over from an earlier
    // read.
    EXPECT_LE(largest, 4096u);
    const std::string expected = text + "\xEF\xBF\xBD";
    const std::string& got = seen[line.ends_with(">&2") ? 1 : 0];
    if (line.starts_with("head")) {
      // 5000 bytes are 500 whole units, so the first part ends between characters and no
      // replacement is expected in the middle.
      EXPECT_EQ(got, text.substr(0, 5000) + expected);
    } else {
      EXPECT_EQ(got, expected);
    }
    // The raw bytes keep the unfinished character as 2 bytes, where the chunks hold the 3 bytes of
    // U+FFFD, hence a difference of one. The stream not written to adds nothing.
    EXPECT_EQ(r.stdout_bytes.size() + r.stderr_bytes.size(), got.size() - 1);
  }
}

TEST(ProcessRun, HonoursWorkingDirectory) {
  TempDir dir;
  Options options = shell("pwd -P");
  options.cwd = dir.path().string();
  EXPECT_EQ(run_ok(options).stdout_bytes, dir.path().string() + "\n");
}

TEST(ProcessRun, ChildSeesOnlyTheGivenEnvironment) {
  // `${HOME-unset}` prints `unset` only when HOME is absent; a HOME passed on as empty would print
  // nothing and fail the check.
  Options options = shell("echo \"$CORVANE_ONLY_HERE ${HOME-unset}\"");
  options.env = env_with({{"CORVANE_ONLY_HERE", "yes"}});
  EXPECT_EQ(run_ok(options).stdout_bytes, "yes unset\n");
}

TEST(ProcessRun, DefaultEnvironmentCarriesRunTimeSettings) {
  env::set("CORVANE_RUNTIME_SETTING", "on");
  // `env` is left unset in the options, so the child gets the default environment, which must
  // include what `env::set` changed. The run has to come before the reset.
  const auto r = run_ok(shell("echo \"$CORVANE_RUNTIME_SETTING\""));
  env::reset_for_tests();
  EXPECT_EQ(r.stdout_bytes, "on\n");
}

TEST(ProcessRun, LooksProgramsUpInTheChildsPath) {
  TempDir dir;
  fs::create_directory(dir.path() / "bin");
  dir.write("bin/corvane-tool", "#!/bin/sh\necho found \"$@\"\n", fs::perms::owner_all);
  const std::string bin = (dir.path() / "bin").string();
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> cwd;
  };
  // Entries are resolved as the child would see them: `bin` is taken from the child's working
  // directory, not this process's, and the empty entry before the colon in `:/bin` means that
  // directory itself.
  const Case cases[] = {
      {"absolute entry", "/nonexistent:" + bin + ":/bin", std::nullopt},
      {"entry relative to cwd", "bin", dir.path().string()},
      {"empty entry is cwd", ":/bin", (dir.path() / "bin").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run_ok({.program = "corvane-tool",
                           .args = {"x"},
                           .cwd = c.cwd,
                           .env = std::map<std::string, std::string>{{"PATH", c.path}}});
    EXPECT_EQ(r.stdout_bytes, "found x\n");
  }

  // `find_program` looks in this process's PATH as `spawn` would.
  env::set("PATH", "/nonexistent:" + bin + ":/bin");
  EXPECT_EQ(find_program("corvane-tool"), bin + "/corvane-tool");
  EXPECT_EQ(find_program("corvane-no-such-program"), std::nullopt);
  EXPECT_EQ(find_program("bin/corvane-tool"), std::nullopt);
  env::reset_for_tests();
}

TEST(ProcessRun, SpawnFailuresGiveTheOsError) {
  TempDir dir;
  dir.write("plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  const std::string plain = (dir.path() / "plain").string();
  struct Case {
    std::string name;
    Options options;
    int err;
  };
  // A file that is found but cannot be executed gives EACCES, kept apart from ENOENT for nothing
  // found. A bad working directory reports its own error although `/bin/sh` exists. An argument
  // with a NUL is refused, since the system takes arguments as NUL-terminated strings and would
  // cut it to `a`.
  const Case cases[] = {
      {"missing path", {.program = "/nonexistent/prog"}, ENOENT},
      {"missing in PATH", {.program = "corvane-no-such-program"}, ENOENT},
      {"not in the child's PATH",
       {.program = "sh", .env = std::map<std::string, std::string>{{"PATH", "/nonexistent"}}},
       ENOENT},
      {"not executable", {.program = plain}, EACCES},
      {"not executable in PATH",
       {.program = "plain", .env = env_with({{"PATH", dir.path().string()}})},
       EACCES},
      {"missing cwd", {.program = "/bin/sh", .cwd = "/nonexistent/dir"}, ENOENT},
      {"missing cwd, PATH lookup", {.program = "sh", .cwd = "/nonexistent/dir"}, ENOENT},
      {"cwd is a file", {.program = "/bin/sh", .cwd = plain}, ENOTDIR},
      {"NUL in an argument", {.program = "echo", .args = {std::string("a\0b", 3)}}, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run(c.options);
    ASSERT_FALSE(r.has_value()) << "exit code " << r->exit_code;
    EXPECT_EQ(r.error(), os_error_text(c.err));
    // Callers tell a missing program from other failures by the error text alone, so the match
    // must hold for ENOENT and for no other error here.
    EXPECT_EQ(is_not_found(r.error()), c.err == ENOENT);
    // Nobody waits for a detached child, yet a failure to start it must still come back to the
    // caller, in the same words.
    const auto detached = spawn_detached(c.options);
    ASSERT_FALSE(detached.has_value());
    EXPECT_EQ(detached.error(), r.error());
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(ProcessRun, ChildStartsWithDefaultSignalHandling) {
  // Ignore SIGPIPE and block SIGUSR1 here; neither may reach the child.
  struct sigaction ignore = {};
  // Ignored signals and the blocked mask both survive `exec`, so without a reset on the way the
  // child would start with them.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action = {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_action), 0);
  sigset_t block, old_mask;
  ::sigemptyset(&block);
  ::sigaddset(&block, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  // `grep` is run directly, without a shell, so `/proc/self/status` shows the masks of the very
  // process that was started.
  const auto status =
      run_ok({.program = "grep", .args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}});
  const auto pipe = run_ok(shell("yes | head -c 3"));

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_action, nullptr);

  // All bits start set, so a mask that was never filled in cannot pass for an empty one.
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(
      std::sscanf(status.stdout_bytes.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
      << status.stdout_bytes;
  EXPECT_EQ(blocked, 0u);
  // glibc's posix_spawn leaves its two reserved signals (32 and 33) ignored;
  // no program linked against it can see them.
  constexpr unsigned long long kGlibcReserved = 0x3ull << 31;
  // Signal n is bit n-1 of the mask, so 32 and 33 are bits 31 and 32, or 0x180000000.
  EXPECT_EQ(ignored & ~kGlibcReserved, 0u);
  EXPECT_EQ(pipe.stdout_bytes, "y\ny");
  EXPECT_EQ(pipe.stderr_bytes, "");  // `yes` died of SIGPIPE instead of reporting EPIPE
}

// A confined child is started by other means, and must start as any other,
// in each sandbox this machine can give.
TEST(ProcessRun, ConfinedChildrenStartAsOthersDoAndWriteOnlyWhereAllowed) {
  if (sandbox::landlock_abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
  std::vector<sandbox::Mode> modes = {sandbox::Mode::kLandlock};
  if (sandbox::mode() == sandbox::Mode::kNamespace) modes.push_back(sandbox::Mode::kNamespace);
  for (const auto mode : modes) {
    SCOPED_TRACE(mode == sandbox::Mode::kLandlock ? "Landlock" : "namespace");
    sandbox::testing::force_mode(mode);
    TempDir allowed, other, tmp;
    const std::string not_a_program = (tmp.path() / "data").string();
    std::ofstream(not_a_program) << "data\n";
    // Makes a confined copy of the options: `allowed` is the project, `tmp` the private temporary
    // folder, and `other` is named nowhere, so writes to it must fail.
    auto confined = [&](Options options) {
      options.confine =
          sandbox::Boundary{.project = allowed.path().string(), .private_tmp = tmp.path().string()};
      return options;
    };

    for (const Options& failing :
         {Options{.program = "/nonexistent/prog"},
          Options{.program = "/bin/sh", .cwd = "/nonexistent/dir"},
          Options{.program = "/bin/sh", .cwd = "/dev/null"}, Options{.program = not_a_program}}) {
      SCOPED_TRACE(failing.program + " in " + failing.cwd.value_or("."));
      const auto plain = run(failing);
      const auto boxed = run(confined(failing));
      ASSERT_FALSE(plain.has_value() || boxed.has_value());
      // Confinement adds steps between the caller and the program, but the caller must still read
      // the same error as for a plain run.
      EXPECT_EQ(boxed.error(), plain.error());
    }

    // Its own process group (outside the namespace), stdin on /dev/null,
    // nothing blocked or ignored.
    auto child = spawn(confined(shell(
        "cut -d' ' -f5 /proc/$$/stat; cat; grep -E '^Sig(Blk|Ign)' /proc/self/status | cut -f2")));
    ASSERT_TRUE(child) << child.error();
    // Taken now because `wait` resets the child's pid to -1.
    const pid_t pid = child->pid();
    auto r = child->wait();
    ASSERT_TRUE(r) << r.error();
    const std::string signals = "0000000000000000\n0000000000000000\n";
    // Field 5 of `stat` is the process group. Under Landlock the shell sees the same process ids
    // as this test, so the group must equal the child's pid; in a namespace the numbers differ,
    // and only the signal masks are compared.
    if (mode == sandbox::Mode::kLandlock) {
      EXPECT_EQ(r->stdout_bytes, fmt::format("{}\n{}", pid, signals));
    } else {
      // glibc's two reserved signals may be left ignored, as for any child.
      EXPECT_TRUE(r->stdout_bytes.ends_with("\n" + signals) ||
                  r->stdout_bytes.ends_with("\n0000000000000000\n0000000180000000\n"))
          << r->stdout_bytes;
    }

    Options writes = confined(shell(
        fmt::format("echo in > in.txt; echo tmp > \"$TMPDIR/t\"; echo out > '{}/out.txt'; exit 3",
                    other.path().string())));
    writes.cwd = allowed.path().string();
    // The refused write to `other` makes only that `echo` fail. The shell goes on to `exit 3`,
    // which shows that the program's exit code passes through the confinement.
    const auto w = run_ok(writes);
    EXPECT_EQ(w.exit_code, 3);
    EXPECT_TRUE(fs::exists(allowed.path() / "in.txt"));
    EXPECT_TRUE(fs::exists(tmp.path() / "t"));
    EXPECT_FALSE(fs::exists(other.path() / "out.txt"));
    // The two modes refuse differently: Landlock denies access, while the namespace has the folder
    // mounted read-only.
    EXPECT_TRUE(w.stderr_bytes.find("Permission denied") != std::string::npos ||
                w.stderr_bytes.find("Read-only file system") != std::string::npos)
        << w.stderr_bytes;
  }
  sandbox::testing::force_mode(std::nullopt);
}

TEST(ProcessRun, CancelKillsTheChildAndWhatItStarted) {
  CancelToken cancel;
  pid_t grandchild = -1;
  const auto r = run_ok(
      shell("sleep 1000 & echo $!; wait"),
      [&](Stream s, std::string chunk) {
        if (s != Stream::Stdout) return;
        // The chunk is the pid that `echo $!` printed; `stoi` stops at the newline. Cancelling
        // from inside the sink must work while the run is still reading.
        grandchild = std::stoi(chunk);
        cancel.cancel();
      },
      &cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exit_code, -1);
  ASSERT_GT(grandchild, 0);

  // SIGKILL has been sent to the whole group; wait for the orphaned sleep to
  // be gone (or left a zombie, where nothing reaps orphans).
  const auto alive = [&] {
    // The sleep is not this process's own child and cannot be waited for, so its state is read
    // from `/proc`. A vanished process gives an empty text, which counts as gone.
    std::ifstream stat(fmt::format("/proc/{}/stat", grandchild));
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may itself contain `)`, so the last one is searched for; two
    // characters on, past the space, is the state letter.
    const auto paren = text.rfind(')');
    return paren != std::string::npos && text.substr(paren + 2, 1) != "Z";
  };
  while (alive()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(ProcessRun, AlreadyCancelledStartsNothing) {
  CancelToken cancel;
  cancel.cancel();
  // Starting this program would fail with ENOENT, so a successful, cancelled result shows that the
  // token is looked at before anything is started.
  const auto r = run_ok({.program = "/nonexistent/prog"}, {}, &cancel);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exit_code, -1);
}

TEST(ProcessChild, CancelFromAnotherThreadEndsWait) {
  auto child = spawn({.program = "sleep", .args = {"1000"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_GT(child->pid(), 0);
  CancelToken cancel;
  // The cancel may land before `wait` begins or during it, and either order must end the wait long
  // before the 1000 seconds are over.
  std::thread canceller([&] { cancel.cancel(); });
  const auto r = child->wait({}, &cancel);
  canceller.join();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(child->pid(), -1);
  // A child can be waited for once; a second call returns an error instead of blocking.
  EXPECT_FALSE(child->wait().has_value());
}

TEST(ProcessChild, KillThenWait) {
  auto child = spawn(shell("echo started; sleep 1000"));
  ASSERT_TRUE(child.has_value()) << child.error();
  child->kill();
  const auto r = child->wait();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->exit_code, -1);
  // `kill` ends the child without a token, so the result shows the signal death but not a
  // cancellation.
  EXPECT_FALSE(r->cancelled);
}

// Quit waits on children that libraries started, known only by their names.
TEST(ProcessChild, RunningChildrenAreFoundByNameUntilTheyEnd) {
  TempDir dir;
  const fs::path probe = dir.path() / "corvane-probe";
  // The kernel names a process after the last part of the path it was executed by, so `sleep`
  // started through this link is listed as `corvane-probe`.
  fs::create_symlink(*find_program("sleep"), probe);
  EXPECT_FALSE(child_running("corvane-probe"));
  auto child = spawn(Options{.program = probe.string(), .args = {"1000"}});
  ASSERT_TRUE(child.has_value()) << child.error();
  // Polls for up to 500 × 10 ms, about 5 seconds, and then asks once more, so the returned value
  // is the latest answer.
  const auto until = [](auto done) {
    for (int i = 0; i < 500 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  EXPECT_TRUE(until([] { return child_running("corvane-probe"); }));
  // A name matches by its beginning, so a shorter one finds the child, while a longer one must
  // not.
  EXPECT_TRUE(child_running("corvane-pr"));
  EXPECT_FALSE(child_running("corvane-probe-2"));
  // Ended but not reaped yet: no longer running.
  ::kill(child->pid(), SIGKILL);
  EXPECT_TRUE(until([] { return !child_running("corvane-probe"); }));
  (void)child->wait();
}

// This process's children that have ended and not been reaped.
std::vector<std::string> zombie_children() {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only entries made of digits are processes; `/proc` holds much else.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    // A process may end between the listing and the read, leaving nothing to parse, so it is
    // skipped.
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    // After the name come the state and the parent's pid; both must fit, as other processes'
    // zombies are not ours to reap.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && state == 'Z' &&
        ppid == ::getpid()) {
      out.push_back(name);
    }
  }
  return out;
}

// Quitting ends every child still running, whichever thread waits for it, and
// any started afterwards. Runs in a forked copy of the tests, since it ends
// children for good; the exit code tells which check failed.
[[noreturn]] void end_all_then_exit() {
  auto waiting = spawn(shell("echo started; sleep 1000"));
  if (!waiting) std::_Exit(10);
  std::expected<Result, std::string> waited;
  std::thread waiter([&] { waited = waiting->wait(); });
  // Gives the other thread time to be inside `wait`, the case under test, before everything is
  // ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  end_all_children();
  // `waited` is written by the other thread, so it may be read only after the join.
  waiter.join();
  if (!waited || waited->exit_code != -1) std::_Exit(11);
  // Started after the end of all children, this run must come back as killed, not sleep for 1000
  // seconds or report a start error.
  auto later = run(shell("sleep 1000"));
  if (!later || later->exit_code != -1) std::_Exit(12);
  std::_Exit(0);
}

TEST(ProcessEndAll, EndsEveryLiveChildAndLaterOnes) {
  EXPECT_EXIT(end_all_then_exit(), ::testing::ExitedWithCode(0), "");
}

TEST(ProcessDetached, RunsInASessionOfItsOwnOnDevNullAndIsReaped) {
  TempDir dir;
  const fs::path out = dir.path() / "out";
  // The child reports its process id, its session and where its standard
  // streams lead, then ends without anyone waiting for it here.
  const std::string line = fmt::format(
      "set -- $(cat /proc/$$/stat); fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
      "printf '%s %s\\n%s\\n' $$ $6 \"$fds\" > '{0}.tmp'; mv '{0}.tmp' '{0}'",
      out.string());
  ASSERT_TRUE(spawn_detached(shell(line)));
  // The child writes to a `.tmp` name and renames it, so once `out` exists its content is
  // complete. The wait is bounded at 500 × 20 ms, 10 seconds.
  for (int i = 0; i < 500 && !fs::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(out);
  // If there is no file to read, both keep these values, which differ, so the comparison fails as
  // it should.
  int pid = 0, session = -1;
  in >> pid >> session;
  // A session has the id of the process that created it, so equal numbers mean the child leads its
  // own.
  EXPECT_EQ(session, pid);
  std::string streams((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading the numbers stops before the end of their line, so the rest begins with that newline.
  EXPECT_EQ(streams, "\n/dev/null\n/dev/null\n/dev/null\n");

  // The child may be reaped a little after its file appears, so zombies are given up to 250 × 20
  // ms, 5 seconds, to go.
  auto zombies = zombie_children();
  for (int i = 0; i < 250 && !zombies.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  }
  EXPECT_TRUE(zombies.empty()) << zombies.front();
}

TEST(ProcessRun, ManyThreadsAtOnceDoNotHoldEachOthersPipes) {
  // Long-lived children keep being started alongside the short runs; if one
  // of them inherited a short run's pipe, that run would never see its end.
  std::vector<Child> sleepers;
  // Only this thread touches `sleepers` until it is joined, so the vector needs no lock.
  std::thread starter([&] {
    for (int i = 0; i < 40; ++i) {
      auto child = spawn({.program = "sleep", .args = {"1000"}});
      ASSERT_TRUE(child.has_value()) << child.error();
      sleepers.push_back(std::move(*child));
    }
  });
  std::vector<std::thread> runners;
  for (int t = 0; t < 8; ++t) {
    runners.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        // Each run echoes a word of its own, such as `3-17`, so output that ended up in another
        // run's pipe would show as a mismatch.
        const std::string word = fmt::format("{}-{}", t, i);
        const auto r = run_ok({.program = "echo", .args = {word}});
        EXPECT_EQ(r.stdout_bytes, word + "\n");
      }
    });
  }
  for (auto& r : runners) r.join();
  starter.join();
  sleepers.clear();  // kills and reaps them
}

}  // namespace
}  // namespace corvane::process
