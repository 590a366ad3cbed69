// Confining the runs nobody approved: the plan, and its three renderings.
#include "common/sandbox.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <termios.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/os_error.hpp"
#include "common/own_files.hpp"

// Rights and scopes of later ABI versions than the installed header knows.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace corvane::sandbox {
namespace {

namespace fs = std::filesystem;

// The ruleset attribute as ABI 6 has it; older kernels are given the part
// they know.
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};

constexpr uint64_t kWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr uint64_t kTruncate = LANDLOCK_ACCESS_FS_TRUNCATE;
constexpr uint64_t kDevices = LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK;
// Every right that changes the file system; reading and running stay free.
constexpr uint64_t kChanges =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | kTruncate;
// The rights that apply to a file rather than a folder.
constexpr uint64_t kFileRights = kWriteFile | kTruncate;

// ---------------------------------------------------------------------------
// What every confined run keeps, in every mode. The boundary of a run (its
// project, its private /tmp, read-only entries, further writable folders)
// fills in the rest; each mode renders both below.

// Devices a run may open for writing. The terminals of /dev/pts are not
// among them: in the fallback those are the user's open terminals (the
// namespace has a /dev and terminals of its own). /dev/tty is the run's
// controlling terminal, and a run has none: it starts a session of its own.
constexpr std::array<std::string_view, 6> kHarmlessDevices = {
    "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty",
};
// Writable only where it is the run's own (the namespace's).
constexpr std::string_view kSharedMemory = "/dev/shm";

// Folders whose sockets (the user's bus, agents, keyrings; the system bus)
// the run must not see; in a namespace each is covered by an empty one.
constexpr std::array<const char*, 2> kHiddenFolders = {"/run/user", "/run/dbus"};

// Variables that lead a run to a bus, an agent or a display.
constexpr std::array<std::string_view, 8> kReachingVariables = {
    "DBUS_SESSION_BUS_ADDRESS",
    "DBUS_SYSTEM_BUS_ADDRESS",
    "SSH_AUTH_SOCK",
    "SSH_AGENT_PID",
    "GPG_AGENT_INFO",
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
};

// One refused system call: `call` fails with `error` when its argument
// matches (every call when `args` is 0); `fallback_only` where a namespace
// already keeps what it guards.
struct Refusal {
  int call;
  int error;
  unsigned args = 0;
  scmp_arg_cmp first{};
  scmp_arg_cmp second{};
  bool fallback_only = false;
};

constexpr unsigned kSocketType = 0xf;  // SOCK_CLOEXEC and SOCK_NONBLOCK ride along

const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> table = [] {
    std::vector<Refusal> t = {
        // Unix sockets reach the user's buses, agents, display and terminal
        // multiplexers, by path or by abstract name.
        {SCMP_SYS(socket), EACCES, 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX)},
        // A socket pair of datagrams or packets can still send to, or
        // connect to, any such socket by its path; a stream pair cannot.
        {SCMP_SYS(socketpair), EACCES, 2, SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
         SCMP_A1(SCMP_CMP_MASKED_EQ, kSocketType, SOCK_DGRAM)},
        {SCMP_SYS(socketpair), EACCES, 2, SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
         SCMP_A1(SCMP_CMP_MASKED_EQ, kSocketType, SOCK_SEQPACKET)},
        // Keystrokes pushed into, or copied out of, a terminal.
        {SCMP_SYS(ioctl), EPERM, 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, TIOCSTI)},
        {SCMP_SYS(ioctl), EPERM, 1, SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffU, TIOCLINUX)},
        // The kernel's keyrings are the user's, namespace or not.
        {SCMP_SYS(keyctl), EPERM},
        {SCMP_SYS(add_key), EPERM},
        {SCMP_SYS(request_key), EPERM},
        // io_uring makes sockets and opens files past the filter.
        {SCMP_SYS(io_uring_setup), ENOSYS},
        {SCMP_SYS(io_uring_enter), ENOSYS},
        {SCMP_SYS(io_uring_register), ENOSYS},
    };
    // Without a namespace, SysV IPC is shared with the user's processes, and
    // a new session or group would leave the run's group, which is how the
    // run is ended.
    for (const int call :
         {SCMP_SYS(shmget), SCMP_SYS(shmat), SCMP_SYS(shmctl), SCMP_SYS(msgget), SCMP_SYS(msgsnd),
          SCMP_SYS(msgrcv), SCMP_SYS(msgctl), SCMP_SYS(semget), SCMP_SYS(semop),
          SCMP_SYS(semtimedop), SCMP_SYS(semctl), SCMP_SYS(setsid), SCMP_SYS(setpgid)}) {
      t.push_back({.call = call, .error = EPERM, .fallback_only = true});
    }
    return t;
  }();
  return table;
}

// bubblewrap's flags, written once: the file system every namespace run
// starts from, and what it shares with nothing outside.
const std::vector<std::string>& bwrap_root_flags() {
  static const std::vector<std::string> flags = {"--ro-bind", "/",      "/",    "--dev",
                                                 "/dev",      "--proc", "/proc"};
  return flags;
}
const std::vector<std::string>& bwrap_isolation_flags() {
  static const std::vector<std::string> flags = {
      "--unshare-pid", "--unshare-ipc", "--die-with-parent", "--new-session", "--cap-drop", "ALL"};
  return flags;
}
// The descriptor the confine step reaches bubblewrap by: the file the
// program opened and checked, bound read-only where the step lies, so that
// no run can replace it.
constexpr int kConfineStepFd = 3;
// ---------------------------------------------------------------------------

int create_ruleset(const RulesetAttr* attr, size_t size, uint32_t flags) {
  return static_cast<int>(::syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

// The rights this ABI knows, of those above.
uint64_t handled_changes(int abi) {
  uint64_t rights = kChanges;
  if (abi < 2) rights &= ~static_cast<uint64_t>(LANDLOCK_ACCESS_FS_REFER);
  if (abi < 3) rights &= ~kTruncate;
  return rights;
}

// Allows `rights` (those that fit the kind of file) beneath `path`. A path
// that cannot be opened, or that is a link, is left out: a link would lend
// its rights to wherever it leads.
std::expected<void, int> allow(int ruleset, std::string_view path, uint64_t rights) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
    ::close(fd);
    return {};
  }
  landlock_path_beneath_attr rule{};
  rule.allowed_access = S_ISDIR(st.st_mode) ? rights : rights & kFileRights;
  rule.parent_fd = fd;
  const long rc = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(err);
  return {};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// `path` is `dir` or lies beneath it.
bool within(std::string_view path, std::string_view dir) {
  if (!path.starts_with(dir)) return false;
  return path.size() == dir.size() || path[dir.size()] == '/' || dir == "/";
}

}  // namespace

int landlock_abi() noexcept {
  static const int abi = [] {
    const int v = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return v < 0 ? 0 : v;
  }();
  return abi;
}

Ruleset::Ruleset(Ruleset&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Ruleset& Ruleset::operator=(Ruleset&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Ruleset::~Ruleset() {
  if (fd_ >= 0) ::close(fd_);
}

int Ruleset::apply() const noexcept {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (fd_ < 0) return 0;
  if (::syscall(SYS_landlock_restrict_self, fd_, 0) != 0) return errno;
  return 0;
}

std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable,
                                          bool private_shared_memory) {
  const int abi = landlock_abi();
  if (abi == 0) return Ruleset();

  const uint64_t handled = handled_changes(abi);
  const uint64_t rights = handled & ~kDevices;
  RulesetAttr attr{.handled_access_fs = handled};
  size_t size = sizeof attr.handled_access_fs;
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_SIGNAL | LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
    size = sizeof attr;
  }
  Ruleset ruleset(create_ruleset(&attr, size, 0));
  const int fd = ruleset.fd_;
  if (fd < 0) return std::unexpected(os_error_text(errno));

  std::vector<std::pair<std::string_view, uint64_t>> rules;
  for (const auto& dir : writable) rules.emplace_back(dir, rights);
  for (const auto device : kHarmlessDevices) rules.emplace_back(device, rights & kFileRights);
  if (private_shared_memory) rules.emplace_back(kSharedMemory, rights);
  for (const auto& [path, allowed] : rules) {
    if (auto ok = allow(fd, path, allowed); !ok) return std::unexpected(os_error_text(ok.error()));
  }
  return ruleset;
}

int Filter::apply() const noexcept {
  sock_fprog prog{};
  prog.len = static_cast<unsigned short>(code_.size());
  prog.filter = const_cast<sock_filter*>(code_.data());
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) return errno;
  return 0;
}

std::expected<Filter, std::string> filter(bool fallback) {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) return std::unexpected(std::string("cannot make a system-call filter"));
  struct Release {
    scmp_filter_ctx ctx;
    ~Release() { ::seccomp_release(ctx); }
  } release{ctx};
  for (const auto& r : refusals()) {
    if (r.fallback_only && !fallback) continue;
    const int rc =
        r.args == 0 ? ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(r.error), r.call, 0)
        : r.args == 1
            ? ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(r.error), r.call, 1, r.first)
            : ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(r.error), r.call, 2, r.first, r.second);
    if (rc != 0) return std::unexpected(os_error_text(-rc));
  }

  // The compiled program, read back through a memory file.
  const int fd = ::memfd_create("corvane-filter", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  Filter out;
  if (const int e = ::seccomp_export_bpf(ctx, fd); e != 0) {
    ::close(fd);
    return std::unexpected(os_error_text(-e));
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  out.code_.resize(static_cast<size_t>(size) / sizeof(sock_filter));
  const ssize_t n = ::pread(fd, out.code_.data(), out.code_.size() * sizeof(sock_filter), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(out.code_.size() * sizeof(sock_filter)) || out.code_.empty())
    return std::unexpected(std::string("cannot read the system-call filter back"));
  return out;
}

int drop_capabilities() noexcept {
  // Without CAP_SETPCAP the bounding set cannot shrink, but then no
  // capability can be gained either.
  for (int cap = 0; cap <= 63; ++cap) {
    if (::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) (void)::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
  }
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  return 0;
}

namespace {

std::mutex mode_mutex;
std::optional<Mode> forced_mode;

// Where bubblewrap is looked for: the system's own copy, never one found
// through a PATH.
constexpr std::array<const char*, 2> kBwrapPaths = {"/usr/bin/bwrap", "/bin/bwrap"};

const char* bwrap_path() {
  for (const char* path : kBwrapPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// Whether bubblewrap can build its sandbox here: some systems refuse the
// user namespaces it needs.
bool bwrap_works(const char* bwrap) {
  std::vector<std::string> words = {bwrap};
  words.insert(words.end(), bwrap_root_flags().begin(), bwrap_root_flags().end());
  words.insert(words.end(), bwrap_isolation_flags().begin(), bwrap_isolation_flags().end());
  words.emplace_back("/bin/true");
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  char* const env[] = {nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, bwrap, &actions, nullptr, argv.data(), env);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Our own step that applies Landlock and the filter inside the namespace,
// opened once and checked: a regular file that only its owner (this user or
// root) may change. -1 when there is none that passes.
int confine_step_fd() {
  static const int fd = [] {
    const std::string& step = own_files::confine_step();
    if (step.empty()) return -1;
    const int fd = ::open(step.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    const bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                       (st.st_uid == ::geteuid() || st.st_uid == 0);
    if (!sound) {
      ::close(fd);
      return -1;
    }
    return fd;
  }();
  return fd;
}

Mode detect_mode() {
  // The namespace needs our step inside it for the filter; the fallback
  // applies the filter itself.
  if (const char* bwrap = bwrap_path(); bwrap && confine_step_fd() >= 0 && bwrap_works(bwrap))
    return Mode::kNamespace;
  return landlock_abi() > 0 ? Mode::kLandlock : Mode::kNone;
}

void split_writable(const std::string& dir, const std::vector<std::string>& read_only,
                    std::vector<std::string>& out) {
  bool holds_one = false;
  for (const auto& ro : read_only) {
    if (ro == dir) return;
    holds_one = holds_one || within(ro, dir);
  }
  if (!holds_one) {
    out.push_back(dir);
    return;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().native();
    std::error_code kind;
    if (it->is_symlink(kind)) continue;
    if (it->is_directory(kind)) {
      split_writable(path, read_only, out);
    } else if (std::ranges::none_of(read_only, [&](const auto& ro) { return ro == path; })) {
      out.push_back(path);
    }
  }
}

}  // namespace

Mode mode() {
  std::lock_guard lock(mode_mutex);
  if (forced_mode) return *forced_mode;
  static const Mode found = detect_mode();
  return found;
}

std::vector<std::string> holds(Mode mode) {
  // What the policy above and the plan below keep, one sentence a line.
  const std::string files =
      "They change files only in the project folder and a temporary folder of their own; the "
      "project's `.corvane/` and the `.git` of the repository Corvane trusts there, and the "
      "program's own files and folders, stay read-only. A `.git` they make is theirs, and never "
      "trusted";
  const std::string sockets =
      "They make no unix socket and no datagram socket pair, so they reach no bus, agent, "
      "display or terminal session, by path or by abstract name; the network stays, and with it "
      "a display that listens on TCP.";
  switch (mode) {
    case Mode::kNamespace:
      return {
          files + ".",
          "They see a `/tmp` of their own, and `/run/user` and `/run/dbus` are out of sight.",
          sockets,
          "They keep no capability, make no device node, touch no keyring and share no IPC with "
          "other processes.",
          "They push nothing into a terminal, and nothing they start outlives them.",
      };
    case Mode::kLandlock:
      return {
          files +
              "; nothing new can be made at the project's top level, so most builds there "
              "(`cc -o a`, `make`, a virtual environment, `npm install`) ask for approval.",
          "They see the system's `/tmp` and `/run/user`, without changing them.",
          sockets,
          "They keep no capability, make no device node, touch no keyring, use no SysV IPC and "
          "cannot write the shared `/dev/shm`.",
          "They push nothing into a terminal and write to none of yours, start no session or "
          "process group of their own, and nothing they start outlives them.",
          "Permissions, times and attributes of files outside the project can still be changed "
          "where you may change them.",
      };
    case Mode::kNone:
      break;
  }
  return {"Every shell line and Python snippet asks for your approval, and the card says why."};
}

Plan plan(const Boundary& boundary, Mode mode) {
  Plan p;
  if (boundary.project) p.writable.push_back(*boundary.project);
  for (const auto& dir : boundary.also_writable) {
    if (exists(dir)) p.writable.push_back(dir);
  }
  p.private_tmp = boundary.private_tmp;
  p.tmp_inside = mode == Mode::kNamespace ? std::string("/tmp") : boundary.private_tmp;
  p.writable.push_back(p.tmp_inside);
  // One rule for entries that do not exist yet, in every mode: they are
  // left to the run, and what it makes there is its own (the program trusts
  // no repository or storage it did not record before).
  for (const auto& path : boundary.read_only) {
    (exists(path) ? p.read_only : p.left_to_run).push_back(path);
  }
  if (mode == Mode::kNamespace) {
    for (const char* hidden : kHiddenFolders) {
      struct stat st {};
      if (::stat(hidden, &st) == 0 && S_ISDIR(st.st_mode)) p.hidden.emplace_back(hidden);
    }
  }
  return p;
}

std::string tmp_inside(const Boundary& boundary) {
  return mode() == Mode::kNamespace ? std::string("/tmp") : boundary.private_tmp;
}

void scrub_environment(std::map<std::string, std::string>& env, const Boundary& boundary) {
  for (const auto name : kReachingVariables) env.erase(std::string(name));
  env["TMPDIR"] = tmp_inside(boundary);
}

std::optional<std::string> unreachable_cwd(const Boundary& boundary, const std::string& cwd) {
  if (mode() != Mode::kNamespace) return std::nullopt;
  const Plan p = plan(boundary, Mode::kNamespace);
  for (const auto& dir : p.writable) {
    if (dir != p.tmp_inside && within(cwd, dir)) return std::nullopt;
  }
  bool hidden = within(cwd, "/tmp");
  for (const auto& dir : p.hidden) hidden = hidden || within(cwd, dir);
  if (!hidden) return std::nullopt;
  return "The working folder " + cwd +
         " cannot be seen by commands that run without the user's approval (they have a /tmp "
         "of their own); run it in the project folder, or ask the user to approve it.";
}

std::vector<std::string> namespace_command(const Boundary& boundary,
                                           const std::optional<std::string>& cwd,
                                           const std::string& exe,
                                           const std::vector<std::string>& argv) {
  const Plan p = plan(boundary, Mode::kNamespace);
  const char* bwrap = bwrap_path();
  std::vector<std::string> out = {bwrap ? bwrap : "bwrap"};
  out.insert(out.end(), bwrap_root_flags().begin(), bwrap_root_flags().end());
  out.insert(out.end(), {"--bind", p.private_tmp, "/tmp"});
  for (const auto& hidden : p.hidden) out.insert(out.end(), {"--tmpfs", hidden});
  // Mount points below /tmp are made in the private one, so the project and
  // the program may live there too.
  for (const auto& dir : p.writable) {
    if (dir != p.tmp_inside) out.insert(out.end(), {"--bind", dir, dir});
  }
  for (const auto& path : p.read_only) out.insert(out.end(), {"--ro-bind", path, path});
  const std::string& step = own_files::confine_step();
  out.insert(out.end(), {"--ro-bind-fd", std::to_string(kConfineStepFd), step});
  out.insert(out.end(), bwrap_isolation_flags().begin(), bwrap_isolation_flags().end());
  if (cwd) out.insert(out.end(), {"--chdir", *cwd});
  out.emplace_back("--");
  out.push_back(step);
  for (const auto& dir : p.writable) out.push_back(dir);
  out.emplace_back("--");
  out.push_back(exe);
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

std::pair<int, int> confine_step_descriptor() {
  return {confine_step_fd(), kConfineStepFd};
}

std::vector<std::string> landlock_writable(const Plan& plan) {
  std::vector<std::string> out;
  for (const auto& dir : plan.writable) split_writable(dir, plan.read_only, out);
  return out;
}

namespace testing {
void force_mode(std::optional<Mode> forced) {
  std::lock_guard lock(mode_mutex);
  forced_mode = forced;
}
}  // namespace testing

}  // namespace corvane::sandbox
