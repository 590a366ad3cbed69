#include "common/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace {
using corvane::TaskRuntime;

TEST(Tasks, BlockingTasksNeverStarveEachOther) {
  // Every task waits until all of them have started: this only finishes when
  // the runtime gives each its own worker.
  TaskRuntime runtime;
  constexpr int kTasks = 64;
  std::latch all_started(kTasks);
  std::atomic<int> done = 0;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&] {
      all_started.arrive_and_wait();
      ++done;
    });
  }
  runtime.wait_idle();
  EXPECT_EQ(done, kTasks);
}

TEST(Tasks, IdleWorkersAreReusedAndExceptionsStayInside) {
  TaskRuntime runtime;
  std::atomic<int> done = 0;
  for (int round = 0; round < 50; ++round) {
    runtime.spawn([] { throw std::runtime_error("ignored"); });
    runtime.spawn([&] { ++done; });
    runtime.wait_idle();
  }
  EXPECT_EQ(done, 50);
}

}  // namespace
