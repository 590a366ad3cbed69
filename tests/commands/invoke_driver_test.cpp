// Runs the headless command driver as a real child process.
#include "common/json.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A running child with the parent's ends of its two pipes. Whoever holds it must close both
// descriptors and pass pid to exit_status, or the child stays behind as a zombie.
struct Driver {
  pid_t pid;
  int in;   // the driver's standard input
  int out;  // its standard output
};

// Starts the driver in `cwd` with `args`.
Driver start_driver(const std::vector<std::string>& args, const std::string& cwd, bool dev) {
  // Index 0 of each pair is the reading end and index 1 the writing end, so the child keeps in[0]
  // and out[1].
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    // The child leaves through _exit so that it doesn't run the exit handlers or flush the stdio
    // buffers copied from the test process. 120 and 127 differ from the statuses 0, 1 and 2 that
    // the tests expect, so a failed start can't pass for an answer.
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::unsetenv("CORVANE_STORAGE_PATH");
    // Set after the fork, so the test process's own environment is untouched.
    if (dev) ::setenv("CORVANE_INVOKE_DEV_COMMANDS", "1", 1);
    // execv wants non-const pointers but doesn't write through them. They point into `args`, which
    // lives until the new program replaces the child, and the list must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(CORVANE_INVOKE_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(CORVANE_INVOKE_PATH, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent has closed its copies of the child's ends. Were out[1] still open here, reading the
  // output would never reach end of file.
  return {pid, in[1], out[0]};
}

int exit_status(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit status and yields -1, which no test expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct DriverRun {
  int status;
  std::string out;
};

// Runs the driver with `input` on its standard input, then closed.
DriverRun invoke(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "/", bool dev = false) {
  Driver d = start_driver(args, cwd, dev);
  if (!input.empty()) {
    // The whole input is written before any output is read, which works because these inputs are a
    // few short lines that fit in the pipe's buffer.
    EXPECT_EQ(::write(d.in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  ::close(d.in);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(d.out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(d.out);
  // The output is drained to end of file before waiting. In the other order, a child blocked on a
  // full pipe would never exit.
  return {exit_status(d.pid), text};
}

// Status 0 comes with an OK line and status 1 with an ERR line from the command. Status 2 is for a
// command line that can't be used, such as broken JSON or a bad --linger value, and prints nothing
// on standard output.
TEST(InvokeDriver, AnswersAndExitStatuses) {
  corvane::test::TempDir dir;
  const std::string d = dir.path().string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"storage_path_get", R"({"storagePath":"  proj/.corvane  "})"},
       0,
       R"(OK {"storagePath":")" + d + "/proj/.corvane\"}\n"},
      {{"storage_path_get"}, 0, R"(OK {"storagePath":")" + d + "/.corvane\"}\n"},
      {{"storage_path_get", R"({"storagePath":5})"},
       1,
       "ERR \"invalid args `storagePath` for command `storage_path_get`: invalid type: integer "
       "`5`, expected a string\"\n"},
      {{"Storage_path_get"}, 1, "ERR \"Command Storage_path_get not found\"\n"},
      {{"no_such_command", "{}"}, 1, "ERR \"Command no_such_command not found\"\n"},
      {{"config_set", R"({"input":null})"}, 0, "OK null\n"},
      {{}, 2, ""},
      {{"config_get", "{not json"}, 2, ""},
      {{"config_get", "{}", "extra"}, 2, ""},
      {{"--linger", "0", "config_get"}, 0, "OK {}\n"},
      {{"--linger"}, 2, ""},
      {{"--linger", "10"}, 2, ""},
      {{"--linger", "-1", "config_get"}, 2, ""},
      {{"--linger", "1s", "config_get"}, 2, ""},
      {{"config_get", "--linger", "10"}, 2, ""},
  };
  for (const auto& c : cases) {
    // The temporary folder is the working folder, so "  proj/.corvane  " is trimmed and answered
    // as that folder plus "/proj/.corvane".
    auto r = invoke(c.args, "", d);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(InvokeDriver, TableListsEveryCommandWithTheKeysItReads) {
  using Keys = std::vector<std::string>;
  for (const bool dev : {false, true}) {
    auto r = invoke({"--table"}, "", "/", dev);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
    auto table = corvane::json::Value::parse(r.out);
    // The table spells keys in snake case, while callers send them in camel case, as in
    // storagePath.
    EXPECT_EQ(table.at("session_store_set_tool_status").get<Keys>(),
              (Keys{"storage_path", "id", "tool_use_id", "status", "output", "window"}));
    EXPECT_EQ(table.at("models_detect_tools").get<Keys>(), Keys{});
    // The dev commands exist only when the driver is started with the dev switch, so the table is
    // read both ways.
    EXPECT_EQ(table.contains("dev_wait"), dev);
    if (dev) {
      EXPECT_EQ(table.at("dev_wait").get<Keys>(), Keys{"gate"});
    }
  }
}

TEST(InvokeDriver, StandardInputStartsConcurrentCommands) {
  // The first command waits on a gate; input lines run meanwhile with their
  // line numbers, and the gate is opened only once line 1 has answered.
  Driver d = start_driver({"dev_wait", R"({"gate":"g"})"}, "/", true);
  // The stream takes over d.out, so the fclose below closes the descriptor and no separate close
  // may follow.
  FILE* reader = ::fdopen(d.out, "r");
  auto read_line = [&] {
    char buf[4096];
    // fgets keeps the newline, so even a blank line is not empty; an empty string therefore means
    // end of output and ends the loop below.
    return std::fgets(buf, sizeof buf, reader) ? std::string(buf) : std::string();
  };
  auto send = [&](const std::string& line) {
    ASSERT_EQ(::write(d.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  };
  // Waiting for this event makes sure the first command is blocked on its gate before any input is
  // sent.
  EXPECT_EQ(read_line(), "EVENT dev:waiting {\"gate\":\"g\"}\n");
  // The blank second line runs nothing but is counted, which is why config_get answers as [3].
  send("storage_path_set {\"storagePath\":\"/elsewhere\"}\n\nconfig_get\n");
  std::vector<std::string> seen{read_line(), read_line()};
  // The two commands run concurrently and may answer in either order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"[1] OK null\n", "[3] OK {}\n"}));
  send("dev_release {\"gate\":\"g\"}\n");
  std::string rest, line;
  while (!(line = read_line()).empty()) rest += line;
  // The answer to dev_release may or may not be printed before this one, so only the end is
  // compared.
  EXPECT_TRUE(rest.ends_with("OK \"g\"\n")) << rest;
  ::close(d.in);
  std::fclose(reader);
  EXPECT_EQ(exit_status(d.pid), 0);
}

TEST(InvokeDriver, EndsAfterTheFirstAnswerEvenWithInputOpen) {
  // Nothing opens this gate, so a driver that waited for its input commands would hang here. Only
  // the end of the output is checked, as an event line may come first.
  auto r = invoke({"config_get"}, "dev_wait {\"gate\":\"never\"}\n", "/", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("OK {}\n")) << r.out;
}

TEST(InvokeDriver, LingerPrintsWhatComesAfterTheFirstAnswer) {
  // `dev_emit_later` answers at once and sends its event `ms` later; the
  // driver prints it only while it lingers, and keeps the first command's
  // exit status.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"--linger", "2000", "dev_emit_later", R"({"ms":50})"},
       0,
       "OK null\nEVENT dev:late {\"ms\":50}\n"},
      {{"dev_emit_later", R"({"ms":50})"}, 0, "OK null\n"},
      {{"--linger", "100", "dev_emit_later", R"({"ms":5000})"}, 0, "OK null\n"},
      {{"--linger", "100", "dev_emit_later", R"({"ms":"soon"})"},
       1,
       "ERR \"invalid args `ms` for command `dev_emit_later`: invalid type: string \\\"soon\\\", "
       "expected u32\"\n"},
  };
  for (const auto& c : cases) {
    // In the third case the window is 100 ms and the event is due after 5000 ms, so waiting for
    // the event would break the 4 second limit. The first case still fits: its window is 2000 ms.
    const auto begun = std::chrono::steady_clock::now();
    auto r = invoke(c.args, "", "/", true);
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    // Ends when the window closes, not when the late event would come.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  }
}

TEST(InvokeDriver, LingerRunsCommandsFromStandardInput) {
  auto r = invoke({"--linger", "2000", "config_get"},
                  "dev_wait {\"gate\":\"g\"}\ndev_release {\"gate\":\"g\"}\n", "/", true);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[1] OK \"g\"\n"), std::string::npos) << r.out;
}

}  // namespace
