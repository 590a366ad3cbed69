// Running child processes with explicit arguments and environments.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancel.hpp"
#include "common/sandbox.hpp"

namespace corvane::process {

// Runs child processes: shells, interpreters, package managers.
//
// A child gets an explicit argument list and an explicit environment, reads
// stdin from /dev/null, and writes stdout and stderr into two pipes that are
// drained together, so a child filling one of them never stalls. The child
// starts with default signal dispositions and an empty signal mask, in a
// process group of its own; killing it kills that whole group, so helpers a
// shell started go with it.
//
// Everything here is safe to use from many threads at once: there is no shared
// state, and every descriptor is opened close-on-exec, so a child started by
// one thread never holds another child's pipes open.

enum class Stream { Stdout, Stderr };

// Receives output as it arrives. Every call carries at most 4096 bytes of one
// stream as lossy UTF-8 (U+FFFD for what is not UTF-8): the bytes of a read,
// less the start of a character the read cut off, which comes with the next
// call for that stream. Called on the thread that waits.
using Sink = std::function<void(Stream stream, std::string chunk)>;

struct Options {
  // Run as is when it contains a '/' (a relative path is taken from the
  // child's working directory). Otherwise it is looked up in the PATH of the
  // child's environment (`env`, not this process's), "/bin:/usr/bin" when that
  // has none.
  std::string program{};
  // The arguments after argv[0]; argv[0] is `program`.
  std::vector<std::string> args{};
  // The child's working directory; this process's when empty.
  std::optional<std::string> cwd{};
  // The child's whole environment; when empty, `env::snapshot()` with no
  // folder on its PATH that a run nobody approved could have written.
  std::optional<std::map<std::string, std::string>> env{};
  // Keep all of stdout and stderr in the result. Turn off for streams too big
  // to hold; the sink still sees everything.
  bool collect = true;
  // When set, the child and all it starts run confined to this boundary in
  // the sandbox this machine gives (see sandbox.hpp): the program, a name,
  // is looked up before; the environment loses what leads to a bus, an agent
  // or a display, and TMPDIR is the private folder. Without any sandbox the
  // child is not started (EPERM).
  std::optional<sandbox::Boundary> confine{};
};

struct Result {
  // The exit status; -1 when the child was ended by a signal.
  int exit_code = 0;
  // Raw output, empty unless `Options::collect`.
  std::string stdout_bytes{};
  std::string stderr_bytes{};
  // The cancel token stopped the run: the child was killed and output that
  // was still to come is lost.
  bool cancelled = false;
};

// A started child. Until `wait()` has collected it, destroying the handle
// kills the child's process group and reaps the child.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The child's process id, which is also its process group id; -1 once it
  // has been reaped.
  pid_t pid() const noexcept { return pid_; }

  // Sends SIGKILL to the child's process group. Does nothing once the child
  // has been reaped. Not to be called while another thread is in `wait()`;
  // cancel that wait through its token instead.
  void kill() noexcept;

  // Feeds the output to `sink` (and collects it when asked) until both pipes
  // are closed (a background process the child left running keeps them
  // open), then reaps the child. When `cancel` becomes cancelled (it is
  // checked every 50 ms), kills the child's group and returns at once with
  // `cancelled` set. Fails only when the child cannot be reaped, e.g. on a
  // second call.
  std::expected<Result, std::string> wait(const Sink& sink = {},
                                          const CancelToken* cancel = nullptr);

 private:
  friend std::expected<Child, std::string> spawn(const Options& options);
  Child(pid_t pid, int out_fd, int err_fd, bool collect, bool namespaced = false,
        bool grouped = false) noexcept;
  void close_pipes() noexcept;
  void reset() noexcept;
  // Reaps the child once it has ended: blocks until then, or answers 0 at once
  // while it still runs when `block` is false. -1 with errno on failure.
  pid_t reap(int* status, bool block) noexcept;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool collect_ = true;
  // Started in a namespace sandbox, which reports a program that a signal
  // ended as 128 plus the signal's number.
  bool namespaced_ = false;
  // Confined by hand in a group that all it starts stays in: the group is
  // ended once its leader has.
  bool grouped_ = false;
};

// Starts a child. Fails with `os_error_text` of the failing errno when the
// program cannot be found or run, the working directory cannot be entered or
// the confinement cannot be set up, e.g. "No such file or directory (os error
// 2)"; arguments or environment entries holding a NUL byte (or a name holding
// '=') give EINVAL.
std::expected<Child, std::string> spawn(const Options& options);

// Starts a child and waits for it: `spawn(options)` then `wait(sink, cancel)`.
// When `cancel` is already cancelled nothing is started and the result comes
// back cancelled with exit code -1.
std::expected<Result, std::string> run(const Options& options, const Sink& sink = {},
                                       const CancelToken* cancel = nullptr);

// Starts a child that is not watched and may outlive this process, such as a
// window of its own: in a session of its own, with stdin, stdout and stderr
// on /dev/null. A thread of its own reaps it when it ends. Fails as `spawn`
// does; `collect` does not apply.
std::expected<void, std::string> spawn_detached(const Options& options);

// Kills the process group of every child started by `spawn` that has not been
// reaped yet, and of every child started from now on: the program is going
// away and nothing it started may run on. Detached children are left alone.
void end_all_children() noexcept;

// Whether a child of this process whose name (as the kernel keeps it, at most
// 15 bytes) starts with `name` is still running. Children started by libraries
// count too; one that has ended but is not reaped yet does not.
bool child_running(std::string_view name);

// The path `spawn` would run for `program`, a name without '/', looked up in
// this process's PATH (as a child gets it); nothing when it would not be found.
std::optional<std::string> find_program(const std::string& program);

// True when `error`, a failure of `spawn`, `spawn_detached` or `run`, is
// ENOENT: the program (or the interpreter its first line names) was not
// found, or the working directory does not exist.
bool is_not_found(std::string_view error);

}  // namespace corvane::process
