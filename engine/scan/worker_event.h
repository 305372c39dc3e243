// The event a device worker signals when it reaches its last run level, so
// that the scheduler waits on it instead of sleeping blind.  Workers and the
// scheduler share it through a shared_ptr: an abandoned worker that signals
// after the scheduler has gone touches only memory it co-owns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vtx::engine {

class WorkerEvent final {
 public:
  void Signal() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  // Waits at most ms milliseconds for a signal after the count `seen`; the
  // count then (so that a signal between two waits is not lost).
  uint64_t WaitAfter(uint64_t seen, int64_t ms) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ != seen; });
    return count_;
  }
  uint64_t Count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

}  // namespace vtx::engine
