// Confining the runs nobody approved.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sandbox {

// Confines a child process with the kernel's Landlock module: the child may
// read everywhere, but may write, create, remove, rename, link and truncate
// only beneath the folders it is given, and open for writing only the
// harmless devices (/dev/null, /dev/zero, /dev/full, /dev/random,
// /dev/urandom, /dev/tty, /dev/pts, /dev/shm). From Landlock ABI 6 on it can
// also neither signal nor reach the abstract sockets of processes outside its
// own confinement (this program and the user's other processes).
//
// The rules hold for the child and everything it starts; nothing can lift
// them again.

// The Landlock ABI version the running kernel offers; 0 when it offers none.
int landlock_abi() noexcept;

// A ruleset, built before the child is started and applied in the child.
class Ruleset {
 public:
  Ruleset() = default;
  explicit Ruleset(int fd) noexcept : fd_(fd) {}
  Ruleset(Ruleset&& other) noexcept;
  Ruleset& operator=(Ruleset&& other) noexcept;
  Ruleset(const Ruleset&) = delete;
  Ruleset& operator=(const Ruleset&) = delete;
  ~Ruleset();

  // False when the kernel has no Landlock: the child then runs unconfined.
  bool active() const noexcept { return fd_ >= 0; }

  // Confines the calling thread (in a child between fork and exec: the whole
  // process). Answers 0 or the errno of the failure; only async-signal-safe
  // calls are made.
  int apply() const noexcept;

 private:
  friend std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable);
  int fd_ = -1;
};

// The ruleset that keeps writes beneath `writable` (folders that do not exist
// are left out). Without Landlock the ruleset is inactive; fails with the
// system's error text when the kernel refuses to build one.
std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable);

// Where a run nobody approved may change files. The program decides it from
// the window's project, never from what the run asked for.
struct Boundary {
  // The project folder, writable; none before a folder is chosen.
  std::optional<std::string> project{};
  // The run's own temporary folder, writable, made before the run and removed
  // after it. Inside a namespace sandbox it is seen at /tmp.
  std::string private_tmp{};
  // Folders and files inside the project that stay read-only (those that
  // exist), e.g. the program's storage root and the repository's hooks.
  std::vector<std::string> read_only{};
  // Folders and files inside the project that stay writable but cannot be
  // renamed or removed as a whole, so that nothing else is put in their
  // place.
  std::vector<std::string> pinned{};
  // Further folders the run may change, outside the project or in it (a
  // workflow's output folder, say); those that exist.
  std::vector<std::string> also_writable{};
};

// How this machine confines such runs.
enum class Mode {
  // A mount namespace (bubblewrap): the file system read-only but for the
  // boundary, a private /tmp, a pid namespace the run cannot outlive, no
  // terminal, no bus, agent or display socket; Landlock as a second layer
  // inside where the kernel has it.
  kNamespace,
  // Landlock alone: writes kept to the boundary; sockets reached by path
  // (buses, agents) and the terminal stay reachable.
  kLandlock,
  // Neither: the run is unconfined and only the approval check stands.
  kNone,
};

// The mode runs get here, found once (bubblewrap is tried on /bin/true).
Mode mode();

// The path of /tmp as the run sees it.
std::string tmp_inside(const Boundary& boundary);

// The environment of a confined run: `env` less every variable that leads to
// a bus, an agent or a display, with TMPDIR set to the private folder.
void scrub_environment(std::map<std::string, std::string>& env, const Boundary& boundary);

// The command that runs `exe` (a path) with `argv` (argv[0] included) in the
// namespace sandbox, starting in `cwd` when given: bubblewrap's arguments,
// then our own small step that adds Landlock (when it is installed and the
// kernel has Landlock), then the program.
std::vector<std::string> namespace_command(const Boundary& boundary,
                                           const std::optional<std::string>& cwd,
                                           const std::string& exe,
                                           const std::vector<std::string>& argv);

// The folders Landlock lets a run change within `boundary`, as the run sees
// them.
std::vector<std::string> writable_inside(const Boundary& boundary, Mode mode);

namespace testing {
// Makes `mode()` answer `forced` (nothing: find it again).
void force_mode(std::optional<Mode> forced);
}  // namespace testing

}  // namespace corvane::sandbox
