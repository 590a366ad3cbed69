// Writing the agent's Python code to a private script and running it.
#include "services/tools/python_runner.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "services/models/model_store.hpp"
#include "services/models/pip_install.hpp"
#include "services/tools/git_guard.hpp"
#include "services/tools/python_guard.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace corvane::tools::python_exec {

namespace fs = std::filesystem;

namespace {

// Matched as plain substrings of the lower-cased code, so every entry must be written in lower
// case. A hit in a comment or a string of the code counts too. The first entry in this order that
// matches is the one the refusal names.
constexpr std::array<std::string_view, 18> kForbiddenPatterns = {
    "os.remove(",
    "os.unlink(",
    "os.rmdir(",
    "os.removedirs(",
    "shutil.rmtree",
    "send2trash",
    "from os import remove",
    "from os import unlink",
    "from os import rmdir",
    "from shutil import rmtree",
    ".unlink(",
    ".rmdir(",
    "path.unlink(",
    "path.rmdir(",
    "rm -rf",
    "rm -fr",
    "rm -r ",
    " rmdir ",
};

// These count only when the code also mentions subprocess or "popen(". The quotes keep words that
// merely contain "rm", such as "format", from matching. The "/bin/rm" forms have no closing quote,
// so they also match when arguments follow in the same string.
constexpr std::array<std::string_view, 7> kQuotedRemovePrograms = {
    "\"rm\"", "'rm'", "`rm`", "\"/bin/rm", "'/bin/rm", "\"rmdir\"", "'rmdir'",
};

// Both the text check and `take_guard_refusal` answer with these two texts, so a deletion stopped
// before the run and one stopped during it read the same.
constexpr std::string_view kSubprocessRefusal =
    "Python must not invoke rm/rmdir via subprocess; use cli_exec or workflow kind \"cli\".";
constexpr std::string_view kSystemRefusal =
    "Python must not use os.system for deletion; use cli_exec or workflow kind \"cli\".";

std::string pattern_refusal(std::string_view pattern) {
  return fmt::format(
      "Python code is not allowed to delete files or directories (forbidden pattern: "
      "\"{}\"). Use cli_exec or a workflow step with kind \"cli\" for "
      "rm/rmdir\u2014those require explicit user approval.",
      pattern);
}

// The refusal of a program start the guard ended: the line check's own text
// when it found rm or rmdir, else one that names what it found.
std::string start_refusal(std::string_view call, std::string_view found,
                          std::string_view rm_refusal) {
  // An empty `found` means the marker held no second line; the general text is used then. With
  // "curl" found and the call "os.system", the answer names both instead.
  if (found.empty() || found == "rm" || found == "rmdir") return std::string(rm_refusal);
  return fmt::format(
      "Python must not run \"{}\" via {} without approval; use cli_exec or workflow kind "
      "\"cli\".",
      found, call);
}

bool has(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// An open descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left at -1, so the descriptor is closed once, by its last holder.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives up ownership without closing; the caller must close the descriptor itself.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens the script folder, creating it readable by this user alone. A
// symbolic link standing in its place is removed and the folder made anew; a
// folder of another user is refused, so nobody else can read or swap scripts.
std::expected<Fd, std::string> open_script_dir(const fs::path& dir) {
  // Only the parents are made here. The folder itself is made by `mkdir` below, so that it starts
  // with mode 0700 instead of being opened up and narrowed later.
  if (auto made = files::create_dirs(dir.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  // The second attempt is there for one case: the first found a symbolic link and removed it. A
  // link that appears again by then is an error, not a reason to keep trying.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // EEXIST is the usual case, a folder left from an earlier run. Whether it may be used is
    // decided by the checks on the opened descriptor.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(os_error_text(errno));
    }
    // O_NOFOLLOW makes the open fail on a link in the last place of the path, and O_DIRECTORY on
    // anything but a folder. The owner and mode are then read from this descriptor, so they belong
    // to the very folder the scripts go into, even if the name is changed meanwhile.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      // Kept because `lstat` may overwrite errno before the open's error is reported.
      const int err = errno;
      struct stat st {};
      if (attempt == 0 && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(dir.c_str()) != 0) return std::unexpected(os_error_text(errno));
        continue;
      }
      return std::unexpected(os_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
    if (st.st_uid != ::geteuid()) {
      return std::unexpected(
          fmt::format("script folder {} belongs to another user", text::lossy_utf8(dir.native())));
    }
    // The mask takes in the setuid, setgid and sticky bits, so the mode must be exactly 0700. A
    // folder found at 0755 is narrowed rather than refused, which works because its owner was
    // checked first.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
      return std::unexpected(os_error_text(errno));
    }
    return fd;
  }
  return std::unexpected(os_error_text(ELOOP));
}

// Creates the script in `dir_fd` exclusively, readable by this user alone,
// holding `code`. Nothing is left behind on failure.
std::expected<void, std::string> write_script(int dir_fd, const std::string& name,
                                              std::string_view code) {
  // O_EXCL makes an existing name an error, so no file already there is written into or taken
  // over.
  Fd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  // The error number is passed by value, so the `unlinkat` here cannot change the one that is
  // reported.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlinkat(dir_fd, name.c_str(), 0);
    return std::unexpected(os_error_text(err));
  };
  // One `write` may take only part of the bytes: when 4 of 10 are written, the remaining 6 go into
  // the next round. An interrupted call is repeated with the same bytes.
  while (!code.empty()) {
    const ssize_t n = ::write(fd.get(), code.data(), code.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    code.remove_prefix(static_cast<size_t>(n));
  }
  // Closed by hand because `close` can report a write error that came late, which the destructor
  // would drop. `release` comes first so that the destructor does not close the same number again.
  if (::close(fd.release()) != 0) return fail(errno);
  return {};
}

// The guard's reason left in the marker file `name` of `dir_fd` as the
// refusal to answer; nothing when the guard did not end the run. The marker
// is removed.
std::optional<std::string> take_guard_refusal(int dir_fd, const std::string& name,
                                              std::string_view interpreter) {
  struct stat st {};
  // The marker's existence is the signal that the guard ended the run; its content only chooses
  // the wording.
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  std::string reason;
  // Only a regular file is read. Anything else under that name leaves `reason` empty and ends in
  // the general refusal at the bottom, so it still counts as a refusal. O_NONBLOCK keeps the open
  // from hanging should the name have become a FIFO after the check.
  if (S_ISREG(st.st_mode)) {
    Fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char buf[512];
    // A single read of at most 512 bytes; a longer reason is cut there.
    const ssize_t n = fd.get() < 0 ? -1 : ::read(fd.get(), buf, sizeof buf);
    if (n > 0) reason.assign(buf, static_cast<size_t>(n));
  }
  ::unlinkat(dir_fd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  // The kind of call, and on a line of its own what it holds that needs
  // approval.
  std::string found;
  // "os.system\nrm" becomes the reason "os.system" and the found word "rm", which leads to
  // `kSystemRefusal`. `found` must be copied out before `resize` cuts it off.
  if (const size_t end = reason.find('\n'); end != std::string::npos) {
    found = text::lossy_utf8(std::string_view(reason).substr(end + 1));
    reason.resize(end);
  }
  // The guard's names are mapped to entries of `kForbiddenPatterns`, so the user sees the text
  // that `validate_python_no_deletion` would have given.
  if (reason == "os.remove") return pattern_refusal("os.remove(");
  if (reason == "os.rmdir") return pattern_refusal("os.rmdir(");
  if (reason == "shutil.rmtree") return pattern_refusal("shutil.rmtree");
  if (reason == "os.rename" || reason == "os.truncate") {
    return fmt::format(
        "Python code is not allowed to move, replace or truncate existing files (forbidden call: "
        "\"{}\"). Use cli_exec or a workflow step with kind \"cli\" for that\u2014it requires "
        "explicit user approval.",
        reason == "os.rename" ? "os.rename/os.replace/shutil.move" : "os.truncate");
  }
  if (reason == "os.system") return start_refusal(reason, found, kSystemRefusal);
  if (reason == "import") {
    return fmt::format(
        "Python code is not allowed to use \"{}\" without approval: calls into C libraries get "
        "past the deletion guard. Use cli_exec or a workflow step with kind \"cli\" for "
        "that\u2014it requires explicit user approval.",
        found.empty() ? "ctypes" : found);
  }
  if (reason == "introspection") {
    return "Python code is not allowed to reach the interpreter's internal objects (gc object "
           "lists, frames of other threads); they lead around the deletion guard.";
  }
  if (reason == "unguarded") {
    return fmt::format(
        "Python at {} cannot guard against file deletion: Python 3.8 or later is needed.",
        interpreter);
  }
  // The default for every other reason, including an empty or unreadable one: a marker never goes
  // without a refusal.
  return start_refusal("subprocess", found, kSubprocessRefusal);
}

// The folder that runs nobody approved may change and that holds `path`, as written or with its
// links followed: the project folder of `storage_root`, the temporary folder of a run, or a
// folder such runs are given beside the project.
std::optional<fs::path> run_writable_folder_of(const fs::path& path,
                                               const std::string& storage_root,
                                               const std::vector<std::string>& also_writable) {
  std::error_code ec;
  // Both this path and its resolved form are checked below. A link inside the project that points
  // to /usr/bin is caught by the written form, and a path outside that links into the project by
  // the resolved one.
  const fs::path written = fs::absolute(path, ec).lexically_normal();
  std::vector<fs::path> folders;
  for (const auto& folder : also_writable) folders.push_back(paths::resolved(folder));
  if (auto project = paths::project_of(storage_root)) {
    // The project folder is listed as written and resolved, to match either form of the path being
    // checked.
    folders.push_back(project->lexically_normal());
    folders.push_back(paths::resolved(*project));
  }
  // The same choice of temporary folder as in `script_dir`; the two should change together. It is
  // resolved because /tmp may itself be a link.
  const auto tmp = env::get("TMPDIR");
  const fs::path base = paths::resolved(tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp"));
  for (const auto& at : {written, paths::resolved(written)}) {
    for (const auto& folder : folders) {
      if (paths::lies_within(at, folder)) return folder;
    }
    // Any other project folder, where its own runs may have written.
    if (auto project = paths::enclosing_project(at)) return *project;
    // Each run's own temporary folder, made as "corvane-run-XXXXXX" (see RunBoundary).
    const auto rel = at.lexically_relative(base);
    // With the base /tmp, "/tmp/corvane-run-ab12cd/bin/python" has the first relative part
    // "corvane-run-ab12cd", so "/tmp/corvane-run-ab12cd" is answered; "/tmp/tools/python" gives
    // nothing. The test for an empty `rel` must come first, since `rel.begin()` is dereferenced
    // after it.
    if (!rel.empty() && paths::lies_within(at, base) &&
        rel.begin()->native().starts_with("corvane-run-")) {
      return base / *rel.begin();
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> interpreter_refusal(const PythonExecInput& input,
                                               const std::string& interpreter,
                                               const std::string& storage_root,
                                               const std::vector<std::string>& also_writable) {
  // The same test by which `resolve_python_executable` decides that the call named an interpreter.
  // For a pip environment or the plain "python3" there is nothing to refuse here.
  if (!input.interpreter || text::trim(*input.interpreter).empty()) return std::nullopt;
  // A bare name is the program PATH gives; a relative path is checked from this process's
  // folder, where it was found, and from the run's, where it starts.
  std::vector<fs::path> programs;
  if (interpreter.find('/') == std::string::npos) {
    if (auto found = process::find_program(interpreter)) programs.emplace_back(*found);
  } else {
    programs.emplace_back(interpreter);
    // With cwd "/work" and "venv/bin/python", both the path from this process's folder and
    // "/work/venv/bin/python" are checked, and one hit is enough to refuse.
    if (programs.back().is_relative() && input.cwd && !text::trim(*input.cwd).empty()) {
      programs.push_back(fs::path(*input.cwd) / interpreter);
    }
  }
  for (const auto& program : programs) {
    if (auto folder = run_writable_folder_of(program, storage_root, also_writable)) {
      return fmt::format(kRunWritableInterpreterText, interpreter,
                         text::lossy_utf8(folder->native()));
    }
  }
  return std::nullopt;
}

std::expected<PythonExecInput, std::string> PythonExecInput::read(const json::Value& input) {
  PythonExecInput in;
  auto ok = json::RecordReader("PythonExecInput")
                .required("code", in.code)
                .optional("cwd", in.cwd)
                .optional("interpreter", in.interpreter)
                .optional("pip_model_id", in.pip_model_id)
                .optional("summary_for_user", in.summary_for_user)
                .array_min(1)
                .read(input);
  if (!ok) return std::unexpected(ok.error());
  return in;
}

// A check of the text alone, which `run` makes before it writes or starts anything. The order
// decides which refusal is given: the fixed patterns, then quoted removal programs near a
// subprocess call, then `os.system`.
std::optional<std::string> validate_python_no_deletion(std::string_view code) {
  std::string lower(code);
  // Lowers ASCII letters only, so the bytes of UTF-8 characters stay as they are whatever the
  // locale.
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const auto pattern : kForbiddenPatterns) {
    if (has(lower, pattern)) return pattern_refusal(pattern);
  }
  // `subprocess.run(["rm", p])` is refused here: it holds "subprocess" and the quoted form of rm.
  // Since the text is lower-cased, "popen(" covers both `os.popen(` and `Popen(`.
  if ((has(lower, "subprocess") || has(lower, "popen(")) &&
      std::ranges::any_of(kQuotedRemovePrograms, [&](auto form) { return has(lower, form); })) {
    return std::string(kSubprocessRefusal);
  }
  // The two parts need not stand together: the second may be anywhere in the code, not just in the
  // `os.system` call.
  if (has(lower, "os.system") &&
      (has(lower, "rm ") || has(lower, "rmdir") || has(lower, "unlink"))) {
    return std::string(kSystemRefusal);
  }
  return std::nullopt;
}

fs::path expand_interpreter_path(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // Only the caller's own home is expanded; "~name/bin" stays as written, and so does "~" when no
  // home folder is known.
  if (trimmed == "~" || trimmed.starts_with("~/")) {
    auto home = models::home_dir();
    if (!home) return fs::path(trimmed);
    // Dropping both characters of "~/" leaves a relative rest. With its slash kept, it would count
    // as absolute and replace the home folder in the join.
    return trimmed == "~" ? *home : *home / trimmed.substr(2);
  }
  return fs::path(trimmed);
}

std::expected<std::string, std::string> resolve_python_executable(const PythonExecInput& input) {
  if (input.interpreter && !text::trim(*input.interpreter).empty()) {
    const fs::path path = expand_interpreter_path(*input.interpreter);
    const std::string shown = text::lossy_utf8(path.native());
    struct stat st {};
    // `stat` follows links, so a link whose target is gone counts as not found.
    if (::stat(path.c_str(), &st) != 0) {
      return std::unexpected(fmt::format("interpreter not found: {}", shown));
    }
    return shown;
  }
  // Reached only without a named interpreter. A model whose environment is missing is an error; it
  // does not fall back to "python3", where the model's packages might be absent.
  if (input.pip_model_id && !text::trim(*input.pip_model_id).empty()) {
    const std::string id(text::trim(*input.pip_model_id));
    if (auto python = models::pip_venv_python_for_model(id)) {
      return text::lossy_utf8(python->native());
    }
    // Only for the message: the id "my model" is shown as the folder "my_model".
    std::string folder = id;
    std::ranges::replace(folder, ' ', '_');
    return std::unexpected(
        fmt::format("No app pip venv for catalog model '{}'. Install it from the app (Models) "
                    "first; expected under ~/.corvane/bin/{}/.",
                    id, folder));
  }
  return std::string("python3");
}

fs::path script_dir() {
  auto tmp = env::get("TMPDIR");
  const fs::path base = tmp && !tmp->empty() ? fs::path(*tmp) : fs::path("/tmp");
  return base / "corvane-python-exec";
}

std::expected<GuardSite, std::string> make_guard_site(const fs::path& dir,
                                                      const std::string& dir_inside) {
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return std::unexpected(os_error_text(errno));
  const std::string id = uuid_v4();
  const std::string folder = fmt::format("site_{}", id);
  // The marker lies beside the site folder, not in it, so `finish_guard_site` can delete the
  // folder and still read the reason.
  const std::string marker = fmt::format("site_{}.refused", id);
  if (::mkdirat(dir_fd.get(), folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error_text(errno));
  }
  // The same two names under two roots: `dir` for file work in this process, `dir_inside` for the
  // paths the run uses. The module gets `marker_inside`, because the guard writes the marker from
  // within the run.
  const fs::path inside(dir_inside);
  GuardSite site{.folder = dir / folder,
                 .marker = dir / marker,
                 .folder_inside = (inside / folder).string(),
                 .marker_inside = (inside / marker).string()};
  Fd folder_fd(
      ::openat(dir_fd.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  auto written = folder_fd.get() < 0
                     ? std::expected<void, std::string>(std::unexpected(os_error_text(errno)))
                     : write_script(folder_fd.get(), "sitecustomize.py",
                                    guard_site_module(site.marker_inside));
  // `write_script` leaves no file behind when it fails, so the folder is empty and AT_REMOVEDIR
  // can remove it.
  if (!written) {
    ::unlinkat(dir_fd.get(), folder.c_str(), AT_REMOVEDIR);
    return std::unexpected(written.error());
  }
  return site;
}

std::string python_path_with(const GuardSite& site, const std::optional<std::string>& path) {
  const std::string& folder = site.folder_inside;
  // "/site" and "/a:/b" give "/site:/a:/b". The site comes first because Python imports the first
  // `sitecustomize` it finds on its path. Without an existing path no colon is added, as that
  // would leave an empty entry.
  return path && !path->empty() ? folder + ":" + *path : folder;
}

// Call it once the shell line has ended; an earlier call would take the module away from
// interpreters still to start. A failed removal is ignored so that it does not hide the refusal.
std::optional<std::string> finish_guard_site(const GuardSite& site) {
  std::error_code ec;
  fs::remove_all(site.folder, ec);
  Fd dir_fd(::open(site.folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return std::nullopt;
  // The name "python3" only fills the "unguarded" message, since the site does not record which
  // interpreter the line started.
  return take_guard_refusal(dir_fd.get(), site.marker.filename().string(), "python3");
}

// Input, size, text and interpreter are all checked before a folder is made or a file written, so
// these refusals leave nothing behind. After that the order is boundary, script, child, clean-up,
// and only then the choice of answer.
std::expected<std::string, std::string> run(const json::Value& input,
                                            const std::optional<LiveOutput>& live,
                                            const RunApproval& approval,
                                            const std::string& storage_root) {
  const bool approved = approval.approved;
  auto in = PythonExecInput::read(input);
  if (!in) return std::unexpected(in.error());
  if (text::trim(in->code).empty()) return std::unexpected("code is required");
  if (in->code.size() > kMaxCodeBytes) {
    return std::unexpected(fmt::format("code exceeds max size ({} bytes)", kMaxCodeBytes));
  }
  if (auto refusal = validate_python_no_deletion(in->code)) return std::unexpected(*refusal);
  auto interpreter = resolve_python_executable(*in);
  if (!interpreter) return std::unexpected(interpreter.error());
  if (auto refusal = interpreter_refusal(*in, *interpreter, storage_root, approval.also_writable)) {
    return std::unexpected(*refusal);
  }

  // Unconfined code runs from the user's own script folder; confined code
  // from the run's private temporary folder, which goes with it.
  std::optional<RunBoundary> place;
  if (approval.runs_confined()) {
    auto made = RunBoundary::make(storage_root);
    if (!made) return std::unexpected(fmt::format("Failed to run Python: {}", made.error()));
    // The boundary may itself report a reason for approval; without one the run stops here, before
    // any script exists.
    if (auto why = made->approval_needed(); why && !approval.approved) {
      return std::unexpected(*why);
    }
    // Held until `run` returns: the script, the child and the marker all depend on the temporary
    // folder that goes with it.
    place.emplace(std::move(*made));
  }
  const fs::path dir = place ? place->tmp_outside() : script_dir();
  // Files are created and removed through `dir_fd`, while the interpreter is given paths under
  // `dir_inside`. Without a boundary the two name the same folder.
  const fs::path dir_inside = place ? fs::path(place->tmp_inside()) : dir;
  auto dir_fd = open_script_dir(dir);
  if (!dir_fd) return std::unexpected(dir_fd.error());
  // A fresh id for each run, so that runs sharing `script_dir` at the same time do not meet in one
  // script or marker.
  const std::string id = uuid_v4();
  const std::string name = fmt::format("script_{}.py", id);
  const std::string marker = fmt::format("script_{}.refused", id);
  if (auto written = write_script(dir_fd->get(), name, in->code); !written) {
    return std::unexpected(written.error());
  }

  process::Options options{.program = *interpreter};
  if (approved) {
    options.env = child_environment();
    git_guard::prepare(*options.env, paths::project_of(storage_root));
    // -P keeps Python from putting the script's folder at the front of `sys.path`, so files lying
    // beside the script are not imported as modules. It must stand before the script path, because
    // anything after that is an argument of the script.
    if (models::python_takes_safe_path(*interpreter)) options.args.emplace_back("-P");
    options.args.push_back((dir_inside / name).string());
  } else {
    // The script and marker go in as the run sees them; the guard is what starts the script here,
    // not the interpreter's command line.
    options.args =
        guarded_interpreter_args((dir_inside / name).string(), (dir_inside / marker).string());
  }
  if (place) options.confine = boundary_for(*place, approval);
  if (in->cwd && !text::trim(*in->cwd).empty()) options.cwd = *in->cwd;
  auto output = run_child(std::move(options), live);
  ::unlinkat(dir_fd->get(), name.c_str(), 0);
  // Taken before `output` is looked at, so the marker is removed even when the child failed.
  // Approved code runs without the guard and has no marker.
  auto refusal = approved ? std::nullopt : take_guard_refusal(dir_fd->get(), marker, *interpreter);
  if (!output) {
    // The separate text for a failed wait is used only when output was streamed; otherwise every
    // child failure reads as a failure to run.
    const bool waiting = output.error().stage == ChildFailure::Stage::kWait && live;
    return std::unexpected(waiting
                               ? fmt::format("Failed to wait for Python: {}", output.error().text)
                               : fmt::format("Failed to run Python: {}", output.error().text));
  }
  // A refusal replaces the whole result, so whatever the code printed before the guard ended it is
  // dropped.
  if (refusal) return std::unexpected(std::move(*refusal));
  if (place) note_confinement(*output, approved);
  return tool_result_text(std::move(*output));
}

}  // namespace corvane::tools::python_exec
