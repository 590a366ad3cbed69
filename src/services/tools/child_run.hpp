// Where a tool run sends its output while it runs.
#pragma once

#include "common/app_handle.hpp"
#include "common/process.hpp"
#include "common/sandbox.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools {

// The event that carries a tool's output to the interface while it runs.
inline constexpr std::string_view kCliOutputEvent = "tool:cli-output";

// Where a tool run sends its output while it runs: the handle through which
// events reach every window, and the run id each event carries. The handle
// belongs to the command call and outlives the run.
struct LiveOutput {
  AppHandle* app = nullptr;
  std::string run_id;
};

// A tool run that can be stopped by its run id while this scope lasts (the
// chat's Stop). Children a stopped run starts, or has running, are killed
// with their process groups; their result says the run was stopped.
// `window`, when not empty, names the window whose page started the run.
class StoppableRun {
 public:
  explicit StoppableRun(std::string run_id, std::string window = {});
  ~StoppableRun();
  StoppableRun(const StoppableRun&) = delete;
  StoppableRun& operator=(const StoppableRun&) = delete;

 private:
  std::string run_id_;
  std::string window_;
};

// Stops the live run with this id; false when there is none.
bool stop_run(std::string_view run_id);

// Stops the live runs a page of `window` started (its page loaded anew, so
// nothing waits for them any more); answers how many there were.
size_t stop_window_runs(std::string_view window);

// What a stopped run's standard error ends with.
inline constexpr std::string_view kStoppedText = "Stopped by the user.";

// The environment of every child a tool starts: this process's variables
// (run-time settings included), with PATH led by the app's pip bin folder.
std::map<std::string, std::string> child_environment();

// Why runs nobody approved ask for approval here.
inline constexpr std::string_view kNoSandboxText =
    "This machine has no sandbox for commands that run without the user's approval (neither "
    "bubblewrap nor Landlock works here), so every command requires explicit approval.";
inline constexpr std::string_view kHomeProjectText =
    "The project folder {} holds the user's home folder, which commands that run without "
    "approval may never change, so every command in it requires explicit approval.";

// Why every run nobody approved asks in `project` (its links followed): it
// is the home folder or holds it. Nothing when such runs may go ahead.
std::optional<std::string> project_approval_needed(const std::filesystem::path& project);

// The boundary of one run nobody approved, as the program sets it: the
// window's project (the folder whose `.corvane` is the storage root, links
// followed; none when the storage root is not a project's, as before a
// folder is chosen), with its storage root, its whole repository and the
// program's own folders kept read-only, and a private temporary folder made
// for the run and removed with this object. The run's own working folder
// plays no part. Only the repository the program trusts is kept read-only
// (see repo_trust.hpp); any other is the run's to change, and never trusted.
class RunBoundary {
 public:
  static std::expected<RunBoundary, std::string> make(const std::string& storage_root);
  RunBoundary(RunBoundary&& other) noexcept;
  RunBoundary& operator=(RunBoundary&&) = delete;
  RunBoundary(const RunBoundary&) = delete;
  RunBoundary& operator=(const RunBoundary&) = delete;
  ~RunBoundary();

  const sandbox::Boundary& boundary() const { return boundary_; }
  // Why such a run may not start here without the user's approval (no
  // sandbox on this machine, or a project that holds the home); nothing
  // when it may.
  const std::optional<std::string>& approval_needed() const { return asks_; }
  // The private temporary folder as this process sees it, and as the run
  // sees it.
  std::filesystem::path tmp_outside() const { return boundary_.private_tmp; }
  std::string tmp_inside() const { return sandbox::tmp_inside(boundary_); }

 private:
  explicit RunBoundary(sandbox::Boundary boundary) : boundary_(std::move(boundary)) {}
  sandbox::Boundary boundary_;
  std::optional<std::string> asks_;
};

// What a finished child left: its exit code (-1 when a signal ended it) and
// its two outputs as UTF-8 text.
struct ChildOutput {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  // With live output: the handle the events went through and the number of
  // the text their standard output pieces made (0: none).
  AppHandle* events = nullptr;
  uint64_t stdout_events = 0;
};

struct ChildFailure {
  enum class Stage { kStart, kWait };
  Stage stage = Stage::kStart;
  std::string text;  // the system's error text
};

// Runs a child to its end. Without `live`, both outputs are collected and each
// is decoded as a whole. With `live`, every chunk read (at most 4096 bytes,
// decoded on its own) is sent at once as a `tool:cli-output` event with
// `chunk`, `runId` and `stream`, and the outputs are the chunks joined. The
// child's environment is `child_environment()` unless the options set one.
std::expected<ChildOutput, ChildFailure> run_child(process::Options options,
                                                   const std::optional<LiveOutput>& live);

// The line added to the errors of a confined run that failed on a refusal of
// the system.
inline constexpr std::string_view kConfinedNote =
    "This command ran without the user's approval, in a sandbox that keeps its changes inside "
    "the project folder; what it tried outside was refused. Changing anything outside the "
    "project needs the user's approval.";

// Adds `kConfinedNote` as a line of its own to the errors of a run that
// failed with a refusal the sandbox gives (permission denied, operation not
// permitted, read-only file system, cross-device link).
void note_confinement(ChildOutput& output);

// The tool result: compact JSON with `exit_code`, `stderr` (trimmed, only when
// the output was not empty) and `stdout` (trimmed), keys in that order.
// Outputs may be large, so they are trimmed in place and written once. When
// the standard output went as events, the handle they went through learns
// where the result quotes it.
std::string tool_result_text(ChildOutput output);

}  // namespace corvane::tools
