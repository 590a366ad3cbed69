// Landlock rulesets for confined child processes.
#include "common/sandbox.hpp"

#include <fcntl.h>
#include <linux/landlock.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/os_error.hpp"
#include "confine_helper_path.hpp"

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

// The ruleset attribute as ABI 6 has it; older kernels are given the part
// they know.
struct RulesetAttr {
  uint64_t handled_access_fs = 0;
  uint64_t handled_access_net = 0;
  uint64_t scoped = 0;
};

constexpr uint64_t kWriteFile = LANDLOCK_ACCESS_FS_WRITE_FILE;
constexpr uint64_t kTruncate = LANDLOCK_ACCESS_FS_TRUNCATE;
// Every right that changes the file system; reading and running stay free.
constexpr uint64_t kChanges =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
    LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
    LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_REFER | kTruncate;
// The rights that apply to a file rather than a folder.
constexpr uint64_t kFileRights = kWriteFile | kTruncate;

// Devices that may be opened for writing; a folder stands for what is in it.
constexpr std::array<std::string_view, 6> kHarmlessDevices = {
    "/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty",
};
constexpr std::string_view kTerminals = "/dev/pts";
constexpr std::string_view kSharedMemory = "/dev/shm";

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
// that cannot be opened is left out.
std::expected<void, int> allow(int ruleset, std::string_view path, uint64_t rights) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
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
  if (fd_ < 0) return 0;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (::syscall(SYS_landlock_restrict_self, fd_, 0) != 0) return errno;
  return 0;
}

std::expected<Ruleset, std::string> build(const std::vector<std::string>& writable) {
  const int abi = landlock_abi();
  if (abi == 0) return Ruleset();

  const uint64_t rights = handled_changes(abi);
  RulesetAttr attr{.handled_access_fs = rights};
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
  rules.emplace_back(kTerminals, rights & kFileRights);
  rules.emplace_back(kSharedMemory, rights);
  for (const auto& [path, allowed] : rules) {
    if (auto ok = allow(fd, path, allowed); !ok) return std::unexpected(os_error_text(ok.error()));
  }
  return ruleset;
}

namespace {

std::mutex mode_mutex;
std::optional<Mode> forced_mode;

// Where bubblewrap is looked for: the system's own copy, never one found
// through a PATH.
constexpr std::array<const char*, 2> kBwrapPaths = {"/usr/bin/bwrap", "/bin/bwrap"};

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

// Folders whose sockets (the user's bus, agents, keyrings; the system bus)
// the run must not reach; each is covered by an empty one.
constexpr std::array<const char*, 2> kHiddenFolders = {"/run/user", "/run/dbus"};

const char* bwrap_path() {
  for (const char* path : kBwrapPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// Whether bubblewrap can build its sandbox here: some systems refuse the
// user namespaces it needs.
bool bwrap_works(const char* bwrap) {
  const char* argv[] = {bwrap,
                        "--ro-bind",
                        "/",
                        "/",
                        "--dev",
                        "/dev",
                        "--proc",
                        "/proc",
                        "--unshare-pid",
                        "--die-with-parent",
                        "--new-session",
                        "/bin/true",
                        nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  char* const env[] = {nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, bwrap, &actions, nullptr, const_cast<char* const*>(argv), env);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Mode detect_mode() {
  if (const char* bwrap = bwrap_path(); bwrap && bwrap_works(bwrap)) return Mode::kNamespace;
  return landlock_abi() > 0 ? Mode::kLandlock : Mode::kNone;
}

// Our own step that adds Landlock inside the namespace: beside the running
// program, else where the build put it.
const std::string& confine_helper() {
  static const std::string helper = [] {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const auto beside = self.parent_path() / "corvane-confine";
      if (::access(beside.c_str(), X_OK) == 0) return beside.string();
    }
    if (::access(kConfineHelperBuildPath, X_OK) == 0) return std::string(kConfineHelperBuildPath);
    return std::string();
  }();
  return helper;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Mode mode() {
  std::lock_guard lock(mode_mutex);
  if (forced_mode) return *forced_mode;
  static const Mode found = detect_mode();
  return found;
}

std::string tmp_inside(const Boundary& boundary) {
  return mode() == Mode::kNamespace ? std::string("/tmp") : boundary.private_tmp;
}

void scrub_environment(std::map<std::string, std::string>& env, const Boundary& boundary) {
  for (const auto name : kReachingVariables) env.erase(std::string(name));
  env["TMPDIR"] = tmp_inside(boundary);
}

std::vector<std::string> writable_inside(const Boundary& boundary, Mode mode) {
  std::vector<std::string> out;
  if (boundary.project) out.push_back(*boundary.project);
  for (const auto& dir : boundary.also_writable) out.push_back(dir);
  out.push_back(mode == Mode::kNamespace ? std::string("/tmp") : boundary.private_tmp);
  return out;
}

std::vector<std::string> namespace_command(const Boundary& boundary,
                                           const std::optional<std::string>& cwd,
                                           const std::string& exe,
                                           const std::vector<std::string>& argv) {
  const char* bwrap = bwrap_path();
  std::vector<std::string> out = {
      bwrap ? bwrap : "bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--bind",
      boundary.private_tmp,    "/tmp"};
  for (const char* hidden : kHiddenFolders) {
    struct stat st {};
    if (::stat(hidden, &st) == 0 && S_ISDIR(st.st_mode)) out.insert(out.end(), {"--tmpfs", hidden});
  }
  if (boundary.project) out.insert(out.end(), {"--bind", *boundary.project, *boundary.project});
  for (const auto& path : boundary.also_writable) {
    if (exists(path)) out.insert(out.end(), {"--bind", path, path});
  }
  for (const auto& path : boundary.pinned) {
    if (exists(path)) out.insert(out.end(), {"--bind", path, path});
  }
  for (const auto& path : boundary.read_only) {
    if (exists(path)) out.insert(out.end(), {"--ro-bind", path, path});
  }
  out.insert(out.end(), {"--unshare-pid", "--die-with-parent", "--new-session"});
  if (cwd) out.insert(out.end(), {"--chdir", *cwd});
  out.emplace_back("--");
  if (!confine_helper().empty() && landlock_abi() > 0) {
    out.push_back(confine_helper());
    for (auto& dir : writable_inside(boundary, Mode::kNamespace)) out.push_back(std::move(dir));
    out.emplace_back("--");
    out.push_back(exe);
    out.insert(out.end(), argv.begin(), argv.end());
  } else {
    out.push_back(exe);
    if (!argv.empty()) out.insert(out.end(), argv.begin() + 1, argv.end());
  }
  return out;
}

namespace testing {
void force_mode(std::optional<Mode> forced) {
  std::lock_guard lock(mode_mutex);
  forced_mode = forced;
}
}  // namespace testing

}  // namespace corvane::sandbox
