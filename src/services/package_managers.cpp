// Detecting Homebrew and Python and installing a missing one.
#include "services/package_managers.hpp"

#include "common/process.hpp"
#include "common/tasks.hpp"
#include "common/text.hpp"
#include "services/desktop/opener.hpp"
#include "services/models/homebrew.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <vector>

namespace corvane::package_managers {

namespace {

// Detects Homebrew and Python for the interface and installs them on request. detect_all joins the
// rows of package_managers_list with the paths found by two concurrent probes, while run_install
// looks up a row and either hands its command to a terminal window or runs it in a background
// task. Both routes report through emit, whose events carry the manager's id. A background install
// sends a start line, then its non-blank output lines, then one last event with done set; a
// terminal install sends a single event that is already done.
void emit(AppHandle& app, std::string_view id, std::string_view line, bool done,
          std::optional<std::string> error, bool opened_in_terminal = false) {
  app.emit(kInstallOutputEvent,
           json::Value{{"managerId", id},
                       {"line", line},
                       {"done", done},
                       {"error", error ? json::Value(*error) : json::Value(nullptr)},
                       {"openedInTerminal", opened_in_terminal}});
}

// A terminal emulator and the arguments that make it run a program with its
// arguments, which follow them.
struct TerminalEmulator {
  std::string_view program;
  std::vector<std::string> run_flags;
};

// The desktop's chosen terminal first, then common ones. xfce4-terminal's
// "-e" takes a whole command line to split, so it gets "-x".
const std::vector<TerminalEmulator>& terminal_emulators() {
  // Built on first use and shared afterwards, so callers must copy run_flags before adding to
  // them. The order is the order of preference.
  static const std::vector<TerminalEmulator> list{
      {"x-terminal-emulator", {"-e"}}, {"gnome-terminal", {"--"}}, {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},      {"xterm", {"-e"}},
  };
  return list;
}

// Opens `command` in a terminal window, started detached. The window stays
// until the user closes it, so the installer's closing advice can be read.
// Nothing when no terminal emulator is installed; otherwise whether it could
// be started.
std::optional<std::expected<void, std::string>> open_in_terminal(const std::string& command) {
  for (const auto& terminal : terminal_emulators()) {
    auto path = process::find_program(std::string(terminal.program));
    if (!path) continue;
    // A copy, because the shared list must keep its bare flags for the next call.
    std::vector<std::string> args = terminal.run_flags;
    // The whole command travels as one argument of sh -c, so its own quotes and $(...) reach the
    // shell intact. The parts are joined with ";" rather than "&&", so the prompt also appears
    // after a failed install.
    args.insert(args.end(),
                {"sh", "-c",
                 command + "; echo; printf '%s' 'Press Enter to close this window. '; read -r _"});
    // Only the first emulator found is tried: if it cannot be started, that error is returned and
    // the rest of the list is not visited.
    return process::spawn_detached({.program = *path, .args = std::move(args)});
  }
  return std::nullopt;
}

// The install of `id` in a terminal window: one event tells how it went. The
// install then goes on there and is not followed. False when no terminal
// emulator is installed.
bool run_in_terminal(AppHandle& app, const std::string& id, const std::string& command) {
  auto opened = open_in_terminal(command);
  // Nothing has been emitted at this point, so run_install can still fall back to the background
  // route.
  if (!opened) return false;
  if (*opened) {
    // done is set although the install has just begun, since no later event will follow for it.
    emit(app, id, "Terminal opened. Enter your password when prompted.", true, std::nullopt, true);
  } else {
    const std::string text = "Failed to open Terminal: " + opened->error();
    emit(app, id, text, true, text);
  }
  // Also true after a failed start: the failure has been reported, and false would make
  // run_install start a second attempt in the background.
  return true;
}

// Splits one output stream into lines and sends the non-blank ones.
class LineSender {
 public:
  LineSender(AppHandle& app, std::string id, std::string prefix)
      : app_(app), id_(std::move(id)), prefix_(std::move(prefix)) {}
  // Chunks may end in the middle of a line, so the unfinished tail waits in buffer_ for the next
  // call. The chunks "ab\ncd" and "e\n" send "ab" and then "cde".
  void add(std::string_view chunk) {
    buffer_ += chunk;
    size_t start = 0;
    for (size_t nl; (nl = buffer_.find('\n', start)) != std::string::npos; start = nl + 1) {
      send(std::string_view(buffer_).substr(start, nl - start));
    }
    // Erased once after the loop, since the views passed to send and the start offset both refer
    // to the buffer as it was.
    buffer_.erase(0, start);
  }
  // Sends a last line that had no newline. To be called once the stream has ended; earlier it
  // would cut a line in two.
  void finish() {
    send(buffer_);
    buffer_.clear();
  }

 private:
  void send(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Trimming serves only the blank test; the line is sent with its indentation.
    if (text::trim(line).empty()) return;
    emit(app_, id_, prefix_ + std::string(line), false, std::nullopt);
  }
  AppHandle& app_;
  std::string id_;
  std::string prefix_;
  std::string buffer_;
};

// Blocks until the command ends, so run_install puts it on a task. Every path ends in exactly one
// event with done set, and on failure that event carries the same text as its line and its error.
void run_background(AppHandle& app, const std::string& id, const std::string& label,
                    const std::string& command) {
  emit(app, id, fmt::format("Starting {} install\u2026", label), false, std::nullopt);
  auto child = process::spawn({.program = "sh", .args = {"-c", command}, .collect = false});
  if (!child) {
    const std::string text = "Failed to spawn: " + child.error();
    emit(app, id, text, true, text);
    return;
  }
  // Each stream has its own buffer, so a half line from stdout is never joined to one from stderr.
  LineSender out(app, id, "");
  LineSender err(app, id, "[stderr] ");
  auto result = child->wait([&](process::Stream stream, std::string chunk) {
    (stream == process::Stream::Stdout ? out : err).add(chunk);
  });
  // Both tails go out before the closing event, so no output line follows the one marked done.
  out.finish();
  err.finish();
  if (!result) {
    const std::string text = "Wait failed: " + result.error();
    emit(app, id, text, true, text);
  } else if (result->exit_code == 0) {
    emit(app, id, "Install completed successfully.", true, std::nullopt);
  } else {
    const std::string text =
        "Process exited with code: " + models::exit_code_text(result->exit_code);
    emit(app, id, text, true, text);
  }
}

}  // namespace

// detect_all pairs these rows with its probe results by position, so a new or moved row needs the
// same change there.
std::vector<PackageManagerInfo> package_managers_list() {
  return {
      {.id = "homebrew",
       .label = "Homebrew",
       .license = "BSD 2-Clause",
       .gpl_responsibility = "Homebrew",
       .install_url = "https://brew.sh/",
       .install_command = "/bin/bash -c \"$(curl -fsSL "
                          "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)\"",
       .estimated_install = "2\u20135 min"},
      {.id = "python",
       .label = "Python",
       .license = "PSF License",
       .gpl_responsibility = "Python Software Foundation",
       .install_url = "https://www.python.org/downloads/",
       .install_command = "brew install python@3.12",
       .estimated_install = "3\u201310 min"},
  };
}

// Each candidate is actually run, so one that is found but cannot start or exits with an error is
// passed over. The path is the interpreter's own sys.executable, trimmed of the newline that print
// adds.
std::optional<std::string> check_python() {
  for (const char* candidate : {"python3", "python"}) {
    auto r =
        process::run({.program = candidate, .args = {"-c", "import sys; print(sys.executable)"}});
    if (!r || r->exit_code != 0) continue;
    std::string path(text::trim(text::lossy_utf8(r->stdout_bytes)));
    if (!path.empty()) return path;
  }
  return std::nullopt;
}

json::Value detect_all() {
  // Both probes start programs or search for them on their own threads, so the answer takes about
  // as long as the slower one.
  auto brew = std::async(std::launch::async, models::check_homebrew);
  auto python = std::async(std::launch::async, check_python);
  // Same order as package_managers_list: index 0 is Homebrew, index 1 Python. The loop below
  // indexes this array by row, so a third row without a third entry would read past its end.
  const std::optional<std::string> paths[] = {brew.get(), python.get()};
  json::Value rows = json::Value::array();
  const auto list = package_managers_list();
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& row = list[i];
    rows.push_back(
        json::Value{{"id", row.id},
                    {"label", row.label},
                    {"license", row.license},
                    {"gplResponsibility", row.gpl_responsibility},
                    {"installed", paths[i].has_value()},
                    {"path", paths[i] ? json::Value(*paths[i]) : json::Value(nullptr)},
                    {"installUrl", row.install_url},
                    {"installCommand", row.install_command ? json::Value(*row.install_command)
                                                           : json::Value(nullptr)},
                    {"estimatedInstall", row.estimated_install}});
  }
  return rows;
}

// An error is returned only for an unknown id or a row without a command. Whatever goes wrong
// after that reaches the caller as an event, not as a result.
std::expected<void, std::string> run_install(AppHandle& app, std::string_view manager_id) {
  const auto list = package_managers_list();
  auto it = std::ranges::find_if(list, [&](const auto& row) { return row.id == manager_id; });
  if (it == list.end()) return std::unexpected(fmt::format("Unknown manager: {}", manager_id));
  if (!it->install_command) {
    return std::unexpected(fmt::format("{} has no CLI install; use Open install page", it->label));
  }
  if (it->id == "homebrew" && run_in_terminal(app, it->id, *it->install_command)) return {};
  // The strings are copied into the task because list ends with this call. app is held by
  // reference and must outlive the task.
  TaskRuntime::shared().spawn(
      [&app, id = it->id, label = it->label, command = *it->install_command] {
        run_background(app, id, label, command);
      });
  return {};
}

std::expected<void, std::string> open_install_url(std::string_view url) {
  const std::string_view trimmed = text::trim(url);
  // The comparison is case-sensitive, and any other scheme is turned down before the opener is
  // called.
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    return std::unexpected(
        fmt::format("Only http and https install pages can be opened: '{}'", url));
  }
  return desktop::open_external_url(url);
}

}  // namespace corvane::package_managers
