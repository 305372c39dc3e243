#include "platform/thread/thread.h"

#include <algorithm>
#include <chrono>

namespace vtx::platform {
namespace {
// Longer waits are cut here so that the deadline cannot overflow the clock;
// nobody waits ten years for a pass.
constexpr int64_t kLongestSleepMs = int64_t{10} * 365 * 86400 * 1000;
}  // namespace

Thread::~Thread() {
  Terminate();
  Join();
}

void Thread::Start(std::function<void()> body) {
  thread_ = std::thread(std::move(body));
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  // A body that destroys its own thread object: the thread ends by itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

void Thread::Suspend() {
  std::lock_guard lock(mu_);
  suspended_ = true;
}

void Thread::Resume() {
  {
    std::lock_guard lock(mu_);
    suspended_ = false;
  }
  cv_.notify_all();
}

void Thread::Terminate() {
  {
    std::lock_guard lock(mu_);
    terminated_ = true;
  }
  cv_.notify_all();
}

bool Thread::Suspended() const {
  std::lock_guard lock(mu_);
  return suspended_;
}

bool Thread::Terminated() const {
  std::lock_guard lock(mu_);
  return terminated_;
}

bool Thread::Sleep(int64_t ms) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, kLongestSleepMs));
  std::unique_lock lock(mu_);
  // Resume also notifies; only termination may end the wait early.
  cv_.wait_until(lock, deadline, [this] { return terminated_; });
  cv_.wait(lock, [this] { return terminated_ || !suspended_; });
  return !terminated_;
}

bool Thread::CheckSuspended() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return terminated_ || !suspended_; });
  return !terminated_;
}

}  // namespace vtx::platform
