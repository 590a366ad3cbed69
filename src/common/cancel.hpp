// A cancellation flag shared between a requester and long-running work.
#pragma once

#include <atomic>

namespace corvane {

// A flag one side raises and long-running work polls to stop early.
class CancelToken {
 public:
  void cancel() noexcept { flag_.store(true, std::memory_order_release); }
  bool cancelled() const noexcept { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace corvane
