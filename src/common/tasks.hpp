// Running work off the caller's thread.
#pragma once

#include <functional>

namespace corvane {

// Runs work off the caller's thread. Tasks may block for as long as they like
// (a shell command has no time limit), so the runtime never makes a task wait
// for another one to finish: an idle worker takes the task when there is one,
// otherwise a new worker starts. Workers left idle for a while end.
class TaskRuntime {
 public:
  // The process-wide runtime. It is never destroyed, so tasks still running
  // when the process exits do not touch freed state.
  static TaskRuntime& shared();

  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running.
  void wait_idle();

  TaskRuntime();
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  struct State;

 private:
  State* state_;
};

}  // namespace corvane
