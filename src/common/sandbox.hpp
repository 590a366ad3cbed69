// Confining the runs nobody approved.
//
// One plan says what such a run may touch: where it may write, what inside
// that stays read-only, what it cannot see, which sockets, privileges and
// system calls it keeps. Each mode renders the same plan: bubblewrap's
// arguments (with Landlock and the filter applied inside by our own small
// step), or Landlock and the filter applied by hand where bubblewrap cannot
// start. What a mode cannot keep is said in `holds(mode)`, in one place.
#pragma once

#include <linux/filter.h>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::sandbox {

// The Landlock ABI version the running kernel offers; 0 when it offers none.
int landlock_abi() noexcept;

// A Landlock ruleset, built before the child is started and applied in the
// child: the child may read everywhere, but may change the file system only
// beneath the folders it was built with, and open for writing only the
// harmless devices. It can make no device node anywhere. From ABI 6 on it
// can also neither signal nor reach the abstract sockets of processes
// outside its own confinement. The user's terminals (/dev/pts) are not
// among the devices it may write.
class Ruleset {
 public:
  Ruleset() = default;
  explicit Ruleset(int fd) noexcept : fd_(fd) {}
  Ruleset(Ruleset&& other) noexcept;
  Ruleset& operator=(Ruleset&& other) noexcept;
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;
  ~Ruleset();

  // False when the kernel has no Landlock.
  bool active() const noexcept { return fd_ >= 0; }

  // Confines the calling thread (in a child between fork and exec: the whole
  // process). Answers 0 or the errno of the failure; only async-signal-safe
  // calls are made.
  int apply() const noexcept;

 private:
  friend std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable,
                                                   bool private_shared_memory);
  int fd_ = -1;
};

// The ruleset that keeps changes beneath `writable` (paths that do not exist
// are left out). `/dev/shm` is writable only when it is the run's own
// (`private_shared_memory`). Without Landlock the ruleset is inactive; fails
// with the system's error text when the kernel refuses to build one.
std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable,
                                          bool private_shared_memory);

// The system-call filter of a confined run, compiled to BPF before the child
// starts and loaded in it: no unix socket can be made (so none outside the
// run is reached, by path or abstract name; socket pairs still work), no
// keystrokes can be pushed into a terminal, no io_uring (which makes sockets
// past the filter). `fallback` adds what a namespace would otherwise give:
// no SysV IPC shared with the user's processes, and no new session or
// process group, so that ending the run's group ends all it started.
class Filter {
 public:
  // Loads the filter (no_new_privs must be set). Answers 0 or the errno;
  // async-signal-safe.
  int apply() const noexcept;

 private:
  friend std::expected<Filter, std::string> filter(bool fallback);
  std::vector<sock_filter> code_;
};

std::expected<Filter, std::string> filter(bool fallback);

// Drops every capability from the calling process for good (bounding,
// effective, permitted, inheritable and ambient sets). Answers 0 or the
// errno; async-signal-safe.
int drop_capabilities() noexcept;

// Where a run nobody approved may change files, as the program decides it
// from the window's project, never from what the run asked for.
struct Boundary {
  // The project folder (links followed), writable; none before a folder is
  // chosen.
  std::optional<std::string> project{};
  // The run's own temporary folder, writable, made before the run and removed
  // after it. Inside a namespace sandbox it is seen at /tmp.
  std::string private_tmp{};
  // Entries inside the writable places that stay read-only, whole (those
  // that exist): the program's storage root, the repository, the program's
  // own folders.
  std::vector<std::string> read_only{};
  // Further folders the run may change, outside the project or in it (a
  // workflow's output folder, say); those that exist.
  std::vector<std::string> also_writable{};
};

// How this machine confines such runs.
enum class Mode {
  // A mount, pid and IPC namespace (bubblewrap) with Landlock and the filter
  // inside.
  kNamespace,
  // Landlock and the filter alone.
  kLandlock,
  // Neither: such runs are not started without the user's approval.
  kNone,
};

// The mode runs get here, found once (bubblewrap is tried on /bin/true).
Mode mode();

// What one mode keeps, as the README states it: one sentence a line.
std::vector<std::string> holds(Mode mode);

// The plan of one run: the boundary, with the folders the program needs
// hidden or kept, rendered for a mode.
struct Plan {
  // Where the run may change files, as the run sees them.
  std::vector<std::string> writable;
  // Inside those, what stays read-only (namespace: bound read-only).
  std::vector<std::string> read_only;
  // Read-only entries that do not exist yet: left to the run in every mode;
  // what it makes there is never trusted.
  std::vector<std::string> left_to_run;
  // Folders covered by empty ones (namespace only).
  std::vector<std::string> hidden;
  // The private temporary folder and where the run sees it.
  std::string private_tmp;
  std::string tmp_inside;
};

Plan plan(const Boundary& boundary, Mode mode);

// The path of /tmp as the run sees it.
std::string tmp_inside(const Boundary& boundary);

// The environment of a confined run: `env` less every variable that leads to
// a bus, an agent or a display, with TMPDIR set to the private folder.
void scrub_environment(std::map<std::string, std::string>& env, const Boundary& boundary);

// Why a run in `cwd` (absolute) cannot start in the namespace sandbox: the
// folder is out of the run's sight (under the system's /tmp, say). Nothing
// when it can.
std::optional<std::string> unreachable_cwd(const Boundary& boundary, const std::string& cwd);

// The command that runs `exe` (a path) with `argv` (argv[0] included) in the
// namespace sandbox, starting in `cwd` when given: bubblewrap's arguments,
// then our own small step that applies Landlock and the filter, then the
// program.
std::vector<std::string> namespace_command(const Boundary& boundary,
                                           const std::optional<std::string>& cwd,
                                           const std::string& exe,
                                           const std::vector<std::string>& argv);

// The descriptor of the checked confine step that the namespace command
// expects, and the number the child must get it as.
std::pair<int, int> confine_step_descriptor();

// In the fallback, the folders Landlock lets the run change: the writable
// places, with every read-only entry cut out (a writable folder holding one
// gives its other entries instead).
std::vector<std::string> landlock_writable(const Plan& plan);

namespace testing {
// Makes `mode()` answer `forced` (nothing: find it again).
void force_mode(std::optional<Mode> forced);
}  // namespace testing

}  // namespace corvane::sandbox
