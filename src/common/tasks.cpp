// The worker pool that runs tasks off the caller's thread.
#include "common/tasks.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane {

struct TaskRuntime::State {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<std::function<void()>> queue;
  size_t waiting = 0;   // workers waiting for work
  size_t spinning = 0;  // workers looking for work before they wait
  std::atomic<size_t> queued = 0;
  std::chrono::steady_clock::time_point last_spawn;
  std::chrono::steady_clock::duration spawn_gap{};  // between the last two
  size_t busy = 0;                                  // tasks running
  size_t workers = 0;
  bool stopping = false;
};

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(20);
// How long a worker that ran out of work looks for more before it sleeps:
// waking a sleeping thread costs more than a short task (a system call and,
// in a virtual machine, an interrupt to another processor), and a burst of
// calls from the interface gives tasks a few microseconds apart.
constexpr auto kSpinTime = std::chrono::microseconds(50);
// Only while tasks come this close together: between calls made one at a
// time, looking for work would only take processor time from the caller.
constexpr auto kBurstGap = std::chrono::microseconds(100);

// Whether a task was queued within kSpinTime, looked at without the lock.
bool spin_for_work(const TaskRuntime::State* s) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  do {
    for (int i = 0; i < 64; ++i) {
      if (s->queued.load(std::memory_order_relaxed) > 0) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

TaskRuntime& TaskRuntime::shared() {
  static auto* runtime = new TaskRuntime();
  return *runtime;
}

TaskRuntime::TaskRuntime() : state_(new State()) {}

TaskRuntime::~TaskRuntime() {
  // Workers hold their own reference to the state; tell them to end once the
  // queue is empty.
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  wait_idle();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->workers == 0; });
  lock.unlock();
  delete state_;
}

namespace {

void worker_loop(TaskRuntime::State* s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    while (s->queue.empty()) {
      if (s->stopping) {
        --s->workers;
        s->idle.notify_all();
        return;
      }
      if (s->spawn_gap < kBurstGap) {
        ++s->spinning;
        lock.unlock();
        const bool found = spin_for_work(s);
        lock.lock();
        --s->spinning;
        if (found || !s->queue.empty()) continue;
      }
      ++s->waiting;
      const bool woke = s->work.wait_for(lock, kIdleLifetime) == std::cv_status::no_timeout;
      --s->waiting;
      if (!woke && s->queue.empty()) {
        --s->workers;
        s->idle.notify_all();
        return;
      }
    }
    auto task = std::move(s->queue.front());
    s->queue.pop_front();
    s->queued.store(s->queue.size(), std::memory_order_relaxed);
    ++s->busy;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task reports its own failures; nothing may escape into the worker.
    }
    task = nullptr;
    lock.lock();
    --s->busy;
    if (s->busy == 0 && s->queue.empty()) s->idle.notify_all();
  }
}

}  // namespace

void TaskRuntime::spawn(std::function<void()> task) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(task));
  state_->queued.store(state_->queue.size(), std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  state_->spawn_gap = now - state_->last_spawn;
  state_->last_spawn = now;
  // Each queued task has a worker of its own: one looking for work, one
  // waiting (woken here) or a new one.
  if (state_->spinning >= state_->queue.size()) return;
  if (state_->spinning + state_->waiting >= state_->queue.size()) {
    lock.unlock();
    state_->work.notify_one();
    return;
  }
  ++state_->workers;
  State* s = state_;
  lock.unlock();
  std::thread([s] { worker_loop(s); }).detach();
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->busy == 0 && state_->queue.empty(); });
}

}  // namespace corvane
