// How the controller's passes wait.  Behind an interface so that the tests
// drive a pass with a fake clock and script what happens during each wait,
// without waiting at all.
#pragma once

#include <cstdint>

#include "platform/thread/thread.h"

namespace vtx::controller {

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits ms milliseconds.  False when the controller is stopping: the pass
  // in progress is then abandoned.
  virtual bool Sleep(int64_t ms) = 0;
  // Between two steps of a pass: a paused controller waits here.  False as
  // for Sleep.
  virtual bool Checkpoint() = 0;
};

// Waits on the controller's own thread, so that pause, continue and stop
// reach it wherever it is.  time_scale divides every wait (1 in production).
class ThreadSleeper final : public Sleeper {
 public:
  ThreadSleeper(platform::Thread& thread, int32_t time_scale)
      : thread_(thread), time_scale_(time_scale) {}
  bool Sleep(int64_t ms) override { return thread_.Sleep(ms / time_scale_); }
  bool Checkpoint() override { return thread_.CheckSuspended(); }

 private:
  platform::Thread& thread_;
  int32_t time_scale_;
};

}  // namespace vtx::controller
