// A sleeper that does not sleep: each wait advances the fake clock instead
// and then runs the test's script, which plays what the engine does in the
// meantime.  It can also play the stop request.  One thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controller/sleeper.h"
#include "platform/datetime/datetime.h"

namespace vtx::controller::testing {

class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(platform::FixedClock& clock) : clock_(clock), start_(clock.Now()) {}

  // Called after each wait with the time waited so far in total.
  std::function<void(int64_t elapsed_ms)> on_sleep;
  // The stop request: waits from this number on (1-based) return false
  // without waiting; 0 = never.
  int stop_at_sleep = 0;

  std::vector<int64_t> sleeps;  // every wait asked for, stopped ones too
  int64_t elapsed_ms = 0;

  bool Sleep(int64_t ms) override {
    sleeps.push_back(ms);
    if (Stopped()) return false;
    elapsed_ms += ms;
    // Set from the start, not added up: long runs keep exact milliseconds.
    clock_.Set(start_ + static_cast<double>(elapsed_ms) / 86400000.0);
    if (on_sleep) on_sleep(elapsed_ms);
    return true;
  }
  bool Checkpoint() override { return !Stopped(); }

 private:
  bool Stopped() const {
    return stop_at_sleep > 0 && static_cast<int>(sleeps.size()) >= stop_at_sleep;
  }
  platform::FixedClock& clock_;
  platform::DateTime start_;
};

}  // namespace vtx::controller::testing
