// A worker thread that can be suspended, resumed and asked to terminate from
// outside, as the class library's thread object can.
//
// Suspension is cooperative: the body stops at its next suspension point (a
// Sleep or a CheckSuspended) and stays there until Resume.  A Sleep whose
// time runs out while the thread is suspended returns only after Resume; a
// Sleep that is still running when Resume comes goes on to its end, so a
// suspension never shortens a wait.  Terminate wakes the body at once from a
// Sleep or a suspension; both then return false and the body should return.
//
// Threads: Start and Join belong to the owner; every other member may be
// called from any thread.  The destructor terminates and joins a body that
// still runs; run by the body itself, it lets the thread end on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vtx::platform {

class Thread final {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs body on a new thread, at once (not suspended).  Call once.
  void Start(std::function<void()> body);
  // Waits for the body to return; nothing when it was never started.
  void Join();

  void Suspend();
  void Resume();
  void Terminate();
  bool Suspended() const;
  bool Terminated() const;

  // For the body: waits ms milliseconds (at least; see above); false when
  // termination was requested.
  bool Sleep(int64_t ms);
  // For the body: waits while suspended; false when termination was requested.
  bool CheckSuspended();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool suspended_ = false;
  bool terminated_ = false;
  std::thread thread_;
};

}  // namespace vtx::platform
