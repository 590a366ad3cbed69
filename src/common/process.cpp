// Starting, feeding, reading, waiting for and ending child processes.
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/env.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/sandbox.hpp"
#include "common/text.hpp"

namespace corvane::process {
namespace {

constexpr size_t kChunkSize = 4096;
constexpr int kCancelPollMs = 50;
// What the C library's own PATH search uses when PATH is not set.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

std::unexpected<std::string> fail(int err) {
  return std::unexpected(os_error_text(err));
}

void kill_group(pid_t pid) noexcept {
  ::kill(-pid, SIGKILL);
  // The child may have left its group; it still has to go.
  ::kill(pid, SIGKILL);
}

// The children that have been started and not reaped, so that quitting can end
// them. A child leaves the list after it has ended and before it is reaped, so
// its process id can never belong to another process while it is listed.
struct LiveChildren {
  std::mutex mutex;
  std::unordered_set<pid_t> pids;
  bool ending = false;
};

LiveChildren& live_children() {
  static LiveChildren* live = new LiveChildren;  // outlives every static destructor
  return *live;
}

void track(pid_t pid) noexcept {
  auto& live = live_children();
  std::lock_guard lock(live.mutex);
  try {
    live.pids.insert(pid);
  } catch (...) {
  }
  if (live.ending) kill_group(pid);
}

void forget(pid_t pid) noexcept {
  auto& live = live_children();
  std::lock_guard lock(live.mutex);
  live.pids.erase(pid);
}

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A close-on-exec pipe whose write end is above the standard descriptors, so
// the child's dup2 calls cannot overwrite one pipe with the other even when
// this process runs with 0, 1 or 2 closed.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<void, int> open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  if (fds[1] <= STDERR_FILENO) {
    const int high = ::fcntl(fds[1], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (high < 0) return std::unexpected(errno);
    p.write.reset(high);
  }
  return {};
}

bool holds_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// This process's environment as a child gets it when none is given: no
// program is looked up where a run nobody approved could have put one (an
// environment activated in a project, say).
std::map<std::string, std::string> default_environment() {
  auto env = env::snapshot();
  if (auto it = env.find("PATH"); it != env.end())
    it->second = paths::trusted_search_path(it->second);
  return env;
}

// Errno for a working directory that cannot be entered, 0 when it looks fine.
int directory_error(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Finds `program` the way execvp would, but in the child's PATH. Relative
// entries are probed from the child's working directory; the path returned is
// the one to hand to posix_spawn, which runs it after changing directory.
std::expected<std::string, int> search_path(const std::string& program,
                                            const std::map<std::string, std::string>& env,
                                            const std::optional<std::string>& cwd) {
  std::string_view path = kDefaultPath;
  if (auto it = env.find("PATH"); it != env.end()) path = it->second;

  bool denied = false;
  size_t start = 0;
  while (true) {
    const size_t end = path.find(':', start);
    const std::string_view dir =
        path.substr(start, end == std::string_view::npos ? end : end - start);
    std::string candidate = dir.empty() ? "." : std::string(dir);
    if (!candidate.ends_with('/')) candidate += '/';
    candidate += program;

    const std::string probe =
        cwd && !candidate.starts_with('/') ? *cwd + "/" + candidate : candidate;
    struct stat st {};
    if (::stat(probe.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, probe.c_str(), X_OK, AT_EACCESS) == 0)
        return candidate;
      denied = true;
    } else if (errno == EACCES) {
      denied = true;
    }

    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::unexpected(denied ? EACCES : ENOENT);
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

class SpawnAttr {
 public:
  SpawnAttr() { ::posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts `exe`; answers 0 with `pid` set, or the error number. glibc reports
// a failed chdir or exec in the child as the return value.
int start(pid_t& pid, const std::string& exe, std::vector<std::string>& argv,
          std::vector<std::string>& envp, FileActions& actions, SpawnAttr& attr) {
  auto argv_ptrs = pointers(argv);
  auto envp_ptrs = pointers(envp);
  return ::posix_spawn(&pid, exe.c_str(), actions.get(), attr.get(), argv_ptrs.data(),
                       envp_ptrs.data());
}

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What posix_spawn needs for a child: the checked argument list and
// environment, and the program's path.
struct Prepared {
  std::string exe;
  std::vector<std::string> argv;
  std::vector<std::string> envp;
};

std::expected<Prepared, int> prepare(const Options& options) {
  if (options.program.empty()) return std::unexpected(ENOENT);

  Prepared p;
  p.argv.reserve(options.args.size() + 1);
  p.argv.push_back(options.program);
  p.argv.insert(p.argv.end(), options.args.begin(), options.args.end());
  for (const auto& arg : p.argv) {
    if (holds_nul(arg)) return std::unexpected(EINVAL);
  }
  if (options.cwd && holds_nul(*options.cwd)) return std::unexpected(EINVAL);

  std::optional<std::map<std::string, std::string>> snapshot;
  if (!options.env) snapshot = default_environment();
  const auto& env = options.env ? *options.env : *snapshot;
  p.envp.reserve(env.size());
  for (const auto& [name, value] : env) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value))
      return std::unexpected(EINVAL);
    p.envp.push_back(name + "=" + value);
  }

  p.exe = options.program;
  if (p.exe.find('/') == std::string::npos) {
    auto found = search_path(p.exe, env, options.cwd);
    if (!found) {
      // A working directory that cannot be entered is the better explanation.
      if (options.cwd) {
        if (const int err = directory_error(*options.cwd)) return std::unexpected(err);
      }
      return std::unexpected(found.error());
    }
    p.exe = std::move(*found);
  }
  return p;
}

// Default dispositions and an empty mask: whatever this process blocks or
// ignores (SIGPIPE, typically) must not leak into the child.
void reset_signals(SpawnAttr& attr) {
  sigset_t none, all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(attr.get(), &none);
  ::posix_spawnattr_setsigdefault(attr.get(), &all);
}

// What a child confined by hand gets between fork and exec.
struct Confinement {
  sandbox::Ruleset ruleset;
  sandbox::Filter filter;
};

// Starts a confined child by hand, since the rules must be applied between
// fork and exec: the same set-up as `spawn` gives through posix_spawn, then
// the ruleset. The child reports a failure before exec through a
// close-on-exec pipe; it calls only async-signal-safe functions, everything
// it needs being made before the fork.
int start_confined(pid_t& pid, const Prepared& prepared, const Options& options,
                   const Confinement& confinement, const Pipe& out, const Pipe& err) {
  Pipe report;
  if (auto r = open_pipe(report); !r) return r.error();
  auto argv = prepared.argv;
  auto envp = prepared.envp;
  const auto argv_ptrs = pointers(argv);
  const auto envp_ptrs = pointers(envp);
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;

  pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    const auto fail_child = [&](int error) {
      while (::write(report.write.get(), &error, sizeof error) < 0 && errno == EINTR) {
      }
      ::_exit(127);
    };
    // A session of its own: no controlling terminal, and a group that ends
    // with the run (the filter keeps everything it starts in it).
    ::setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (cwd && ::chdir(cwd) != 0) fail_child(errno);
    if (::dup2(out.write.get(), 1) < 0 || ::dup2(err.write.get(), 2) < 0) fail_child(errno);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0) fail_child(errno);
    if (in != 0) {
      if (::dup2(in, 0) < 0) fail_child(errno);
      ::close(in);
    }
    if (const int rc = confinement.ruleset.apply()) fail_child(rc);
    if (const int rc = sandbox::drop_capabilities()) fail_child(rc);
    if (const int rc = confinement.filter.apply()) fail_child(rc);
    ::execve(prepared.exe.c_str(), argv_ptrs.data(), envp_ptrs.data());
    fail_child(errno);
  }

  report.write.reset(-1);
  int error = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return error;
  }
  return 0;
}

struct Started {
  pid_t pid;
  int out;
  int err;
  bool namespaced = false;
  // Confined by hand: everything it starts stays in its group, which is
  // ended with it.
  bool grouped = false;
};

// `pass`: a descriptor of this process's the child gets as the number given.
std::expected<Started, std::string> spawn_prepared(
    const Options& options, Prepared& prepared, const Confinement* confinement,
    std::optional<std::pair<int, int>> pass = std::nullopt);

std::expected<Started, std::string> spawn_confined(const Options& options) {
  const auto& boundary = *options.confine;
  Options plain = options;
  plain.confine.reset();
  plain.env = options.env ? *options.env : default_environment();
  sandbox::scrub_environment(*plain.env, boundary);
  const sandbox::Mode mode = sandbox::mode();
  // Runs nobody approved are not started where nothing can confine them;
  // the callers ask for approval before they get here.
  if (mode == sandbox::Mode::kNone) return fail(EPERM);
  // The program is found as it would be found outside; the sandbox sees the
  // same file system.
  auto prepared = prepare(plain);
  if (!prepared) return fail(prepared.error());
  if (mode == sandbox::Mode::kNamespace) {
    // What posix_spawn would report, reported here: inside, the sandbox
    // would only print it.
    if (::access(prepared->exe.c_str(), X_OK) != 0) return fail(errno);
    // The sandbox enters the working folder by its whole path, links
    // followed, since the project is bound where its links lead.
    std::optional<std::string> cwd;
    if (options.cwd) {
      if (const int e = directory_error(*options.cwd)) return fail(e);
      cwd = paths::resolved(*options.cwd).native();
      if (auto why = sandbox::unreachable_cwd(boundary, *cwd)) return std::unexpected(*why);
    }
    auto command = sandbox::namespace_command(boundary, cwd, prepared->exe, prepared->argv);
    plain.program = command.front();
    plain.args.assign(command.begin() + 1, command.end());
    auto wrapped = prepare(plain);
    if (!wrapped) return fail(wrapped.error());
    const auto [step_fd, step_as] = sandbox::confine_step_descriptor();
    if (step_fd < 0) return fail(ENOENT);
    auto started = spawn_prepared(plain, *wrapped, nullptr, std::pair{step_fd, step_as});
    if (started) started->namespaced = true;
    return started;
  }
  const auto plan = sandbox::plan(boundary, mode);
  auto ruleset = sandbox::build(sandbox::landlock_writable(plan), false);
  if (!ruleset) return std::unexpected(std::move(ruleset.error()));
  auto filter = sandbox::filter(true);
  if (!filter) return std::unexpected(std::move(filter.error()));
  Confinement confinement{std::move(*ruleset), std::move(*filter)};
  auto started = spawn_prepared(plain, *prepared, &confinement);
  if (started) started->grouped = true;
  return started;
}

std::expected<Started, std::string> spawn_prepared(const Options& options, Prepared& prepared,
                                                   const Confinement* confinement,
                                                   std::optional<std::pair<int, int>> pass) {
  auto& [exe, argv, envp] = prepared;

  Pipe out, err;
  if (auto r = open_pipe(out); !r) return fail(r.error());
  if (auto r = open_pipe(err); !r) return fail(r.error());

  if (confinement) {
    pid_t pid = -1;
    if (const int rc = start_confined(pid, prepared, options, *confinement, out, err); rc != 0)
      return fail(rc);
    out.write.reset(-1);
    err.write.reset(-1);
    return Started{pid, out.read.release(), err.read.release()};
  }

  FileActions actions;
  if (options.cwd) {
    if (const int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str()))
      return fail(rc);
  }
  if (const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1))
    return fail(rc);
  if (const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2))
    return fail(rc);
  if (const int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0))
    return fail(rc);
  if (pass) {
    if (const int rc = ::posix_spawn_file_actions_adddup2(actions.get(), pass->first, pass->second))
      return fail(rc);
  }

  // The child leads a process group so that killing it reaches everything it
  // started.
  SpawnAttr attr;
  reset_signals(attr);
  ::posix_spawnattr_setpgroup(attr.get(), 0);
  ::posix_spawnattr_setflags(
      attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = -1;
  if (const int rc = start(pid, exe, argv, envp, actions, attr); rc != 0) return fail(rc);

  out.write.reset(-1);
  err.write.reset(-1);
  return Started{pid, out.read.release(), err.read.release()};
}

}  // namespace

std::expected<Child, std::string> spawn(const Options& options) {
  std::expected<Started, std::string> started;
  if (options.confine) {
    started = spawn_confined(options);
  } else {
    auto prepared = prepare(options);
    if (!prepared) return fail(prepared.error());
    started = spawn_prepared(options, *prepared, nullptr);
  }
  if (!started) return std::unexpected(std::move(started.error()));
  return Child(started->pid, started->out, started->err, options.collect, started->namespaced,
               started->grouped);
}

std::expected<Result, std::string> run(const Options& options, const Sink& sink,
                                       const CancelToken* cancel) {
  if (cancel && cancel->cancelled()) return Result{.exit_code = -1, .cancelled = true};
  auto child = spawn(options);
  if (!child) return std::unexpected(std::move(child.error()));
  return child->wait(sink, cancel);
}

std::expected<void, std::string> spawn_detached(const Options& options) {
  auto prepared = prepare(options);
  if (!prepared) return fail(prepared.error());
  auto& [exe, argv, envp] = *prepared;

  FileActions actions;
  if (options.cwd) {
    if (const int rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd->c_str()))
      return fail(rc);
  }
  for (const int fd : {0, 1, 2}) {
    const int flags = fd == 0 ? O_RDONLY : O_WRONLY;
    if (const int rc = ::posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0))
      return fail(rc);
  }

  // A session of its own: neither this process's group nor its end reaches
  // the child.
  SpawnAttr attr;
  reset_signals(attr);
  ::posix_spawnattr_setflags(attr.get(),
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t pid = -1;
  if (const int rc = start(pid, exe, argv, envp, actions, attr); rc != 0) return fail(rc);

  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the child stays a zombie once it ends, until this
    // process ends too. It runs all the same.
  }
  return {};
}

std::optional<std::string> find_program(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
  auto found = search_path(program, default_environment(), std::nullopt);
  if (!found) return std::nullopt;
  return std::move(*found);
}

bool is_not_found(std::string_view error) {
  return error == os_error_text(ENOENT);
}

void end_all_children() noexcept {
  auto& live = live_children();
  std::lock_guard lock(live.mutex);
  live.ending = true;
  for (const pid_t pid : live.pids) kill_group(pid);
}

bool child_running(std::string_view name) {
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (name) state ppid ...", where the name may hold spaces and brackets.
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string_view command = std::string_view(stat).substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z" && state != "X" && command.starts_with(name)) return true;
  }
  return false;
}

Child::Child(pid_t pid, int out_fd, int err_fd, bool collect, bool namespaced,
             bool grouped) noexcept
    : pid_(pid),
      out_fd_(out_fd),
      err_fd_(err_fd),
      collect_(collect),
      namespaced_(namespaced),
      grouped_(grouped) {
  track(pid);
}

pid_t Child::reap(int* status, bool block) noexcept {
  siginfo_t info{};
  int r;
  // Waits without reaping first, so the child leaves the live list while its
  // process id is still its own.
  while ((r = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                       WEXITED | WNOWAIT | (block ? 0 : WNOHANG))) < 0 &&
         errno == EINTR) {
  }
  if (r < 0) return -1;
  if (!block && info.si_pid == 0) return 0;
  forget(pid_);
  pid_t reaped;
  while ((reaped = ::waitpid(pid_, status, 0)) < 0 && errno == EINTR) {
  }
  return reaped;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      collect_(other.collect_),
      namespaced_(other.namespaced_),
      grouped_(other.grouped_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    collect_ = other.collect_;
    namespaced_ = other.namespaced_;
    grouped_ = other.grouped_;
  }
  return *this;
}

Child::~Child() {
  reset();
}

void Child::reset() noexcept {
  close_pipes();
  if (pid_ > 0) {
    kill();
    if (reap(nullptr, true) < 0) forget(pid_);
    pid_ = -1;
  }
}

void Child::close_pipes() noexcept {
  if (out_fd_ >= 0) ::close(std::exchange(out_fd_, -1));
  if (err_fd_ >= 0) ::close(std::exchange(err_fd_, -1));
}

void Child::kill() noexcept {
  if (pid_ <= 0) return;
  kill_group(pid_);
}

std::expected<Result, std::string> Child::wait(const Sink& sink, const CancelToken* cancel) {
  if (pid_ <= 0) return std::unexpected(std::string("the child process has already been reaped"));

  Result result;
  int status = 0;
  bool reaped = false;

  // Each read goes straight into the string the sink receives; valid UTF-8
  // (the usual case) is handed over as it was read. A character cut by the
  // end of a read is held back and goes out with the next read of its stream,
  // so output that is UTF-8 arrives unchanged however the reads fall.
  std::string chunk;
  std::string held[2];
  const auto deliver = [&](Stream stream) {
    if (chunk.empty()) return;
    if (text::is_valid_utf8(chunk)) {
      sink(stream, std::move(chunk));
      chunk = std::string();  // a moved-from string holds no particular value
    } else {
      sink(stream, text::lossy_utf8(chunk));
    }
  };
  const auto drain = [&](int& fd, Stream stream) {
    std::string& carried = held[static_cast<int>(stream)];
    ssize_t n = 0;
    chunk.resize_and_overwrite(kChunkSize, [&](char* data, size_t size) {
      const size_t kept = carried.copy(data, carried.size());
      do {
        n = ::read(fd, data + kept, size - kept);
      } while (n < 0 && errno == EINTR);
      return kept + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    carried.clear();
    if (n > 0 && collect_) {
      (stream == Stream::Stdout ? result.stdout_bytes : result.stderr_bytes) +=
          std::string_view(chunk).substr(chunk.size() - static_cast<size_t>(n));
    }
    if (n <= 0) {
      ::close(std::exchange(fd, -1));
    } else {
      const size_t cut = text::incomplete_utf8_tail(chunk);
      carried.assign(chunk, chunk.size() - cut);
      chunk.resize(chunk.size() - cut);
    }
    if (sink) deliver(stream);
  };

  while (true) {
    if (cancel && cancel->cancelled()) {
      kill();
      result.cancelled = true;
      break;
    }

    pollfd fds[2];
    nfds_t count = 0;
    if (out_fd_ >= 0) fds[count++] = {.fd = out_fd_, .events = POLLIN, .revents = 0};
    if (err_fd_ >= 0) fds[count++] = {.fd = err_fd_, .events = POLLIN, .revents = 0};

    if (count == 0) {
      // Both pipes are closed but the child may live on; keep watching the
      // token while it does.
      if (!cancel) break;
      const pid_t r = reap(&status, false);
      if (r == pid_) {
        reaped = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;  // the blocking wait below reports it
      ::poll(nullptr, 0, kCancelPollMs);
      continue;
    }

    // A group that ends with its leader is looked at as often as the token.
    const bool watch = cancel || (grouped_ && !reaped);
    if (::poll(fds, count, watch ? kCancelPollMs : -1) < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      reset();
      return fail(err);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out_fd_)
        drain(out_fd_, Stream::Stdout);
      else if (fds[i].fd == err_fd_)
        drain(err_fd_, Stream::Stderr);
    }
    // What the leader of a group left running ends with it, as a namespace
    // ends with its first process; its output so far is still read.
    // The leader is a zombie until reaped, so its group id is still the
    // run's when the group is ended.
    if (grouped_ && !reaped) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
          info.si_pid == pid_) {
        ::kill(-pid_, SIGKILL);
        reaped = reap(&status, true) == pid_;
      }
    }
  }

  for (const Stream stream : {Stream::Stdout, Stream::Stderr}) {
    chunk = std::move(held[static_cast<int>(stream)]);
    if (sink) deliver(stream);
  }
  close_pipes();
  if (!reaped) {
    const pid_t r = reap(&status, true);
    if (r < 0) {
      const int err = errno;
      forget(pid_);
      pid_ = -1;
      return fail(err);
    }
  }
  pid_ = -1;
  result.exit_code = exit_code_of(status);
  if (namespaced_ && result.exit_code > 128 && result.exit_code < 128 + NSIG) result.exit_code = -1;
  return result;
}

}  // namespace corvane::process
