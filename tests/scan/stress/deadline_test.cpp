// Workers that finish exactly at their deadline, one after the other: the
// port probes of each device move the clock to the worker's deadline (or
// one tick past it) and wake the scheduler, which then races the worker
// through its last run levels.  At the deadline nobody is taken over; past
// it, each device is either complete or taken over in its last steps, and
// the abandoned workers change nothing afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "platform/datetime/datetime.h"

#include "tests/scan/stress/stress_fixture.h"

namespace vtx::engine::testing {
namespace {

// A clock that stands still where the test puts it.
class SteppedClock final : public platform::Clock {
 public:
  explicit SteppedClock(platform::DateTime t) : t_(t) {}
  platform::DateTime Now() override { return t_; }
  void Set(platform::DateTime t) { t_ = t; }

 private:
  std::atomic<platform::DateTime> t_;
};

constexpr int kDevices = 200;

SteppedClock* g_clock = nullptr;
bool g_past = false;

std::atomic<int> g_calls{0};
// Set when the scheduler names the running worker, right before it looks
// at the worker's deadline.
std::atomic<bool> g_looking{false};

// The worker's deadline has been extended for the monitor already.  The
// clock moves to it, the scheduler is woken until it looks at the worker,
// and the worker goes on a little later each time, so that its last steps
// meet the takeover at every point of their way.
void ReachDeadline(ComputerFinder& w, MonitorObject&) {
  const double deadline = w.Deadline;
  g_clock->Set(g_past ? std::nextafter(deadline, std::numeric_limits<double>::infinity())
                      : deadline);
  g_looking = false;
  for (;;) {
    w.Finished->Signal();
    const auto again = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (!g_looking && std::chrono::steady_clock::now() < again) std::this_thread::yield();
    if (g_looking) break;
  }
  if (!g_past) {
    // Not taken over at its deadline: the worker ends while the scheduler
    // waits for it (ending during the scheduler's short wait after a pass
    // would cost a whole idle wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return;
  }
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::nanoseconds(g_calls++ % 16 * 250);
  while (std::chrono::steady_clock::now() < end) {
  }
}

class StressDeadlineTest : public StressFixture {
 protected:
  void SetUp() override {
    StressFixture::SetUp();
    platform::SetClockForTesting(&clock_);
    g_clock = &clock_;
  }
  void TearDown() override {
    StressFixture::TearDown();
    g_clock = nullptr;
  }

  SteppedClock clock_{platform::EncodeDateTime(2025, 3, 1, 8, 0, 0)};
};

TEST_F(StressDeadlineTest, WorkersThatFinishAtTheirDeadline) {
  data_->WorkerTimeSec = 1;
  struct Case {
    const char* name;
    bool past;
  };
  int day = 1;
  for (const Case& c : {Case{"at the deadline", false}, Case{"one tick past it", true}}) {
    SCOPED_TRACE(c.name);
    g_past = c.past;
    // A cycle of its own: the devices of the first are stored in the second.
    StartCycle(Packed(day++, 8));
    log_.clear();
    aborted_count_ = 0;
    data_->CompletedWorkerCount = 0;
    if (!tree_) NewTree();
    for (int i = 0; i < kDevices; ++i) {
      const std::string name = "pc-" + std::to_string(i);
      NetworkDevices* n = AddDevice(name, i % 2 == 0);
      n->Monitors.push_back(monitor_);
      Inventory(name, R"({"os_version": "6.1", "domain": "CORP", "user": "CORP\\u)" +
                          std::to_string(i % 5 + day) + "\"}");
    }
    // One worker at a time: moving the clock passes no other deadline.
    Scan(
        1, kDevices, [](ComputerFinder& w) { w.ProbePorts = ReachDeadline; }, {},
        [](std::string_view line) {
          if (line.starts_with("0 of 1: ")) g_looking = true;
        });

    const std::map<std::string, Outcome> outcomes = Outcomes();
    ASSERT_EQ(outcomes.size(), static_cast<size_t>(kDevices));
    std::map<int, int> levels;
    for (const auto& [name, o] : outcomes) {
      SCOPED_TRACE(name);
      EXPECT_EQ(o.count, 1);
      levels[o.complete ? kLevelFinished : o.timeout_level] += 1;
      if (!c.past) {
        EXPECT_TRUE(o.complete);
      } else if (!o.complete) {
        EXPECT_TRUE(o.timeout_level == kLevelProbing || o.timeout_level == kLevelProbed ||
                    o.timeout_level == kLevelComparing)
            << o.timeout_level;
      }
    }
    std::printf("%s: ended at levels%s\n", c.name, Spread(levels).c_str());
    EXPECT_EQ(data_->CompletedWorkerCount + aborted_.size(), static_cast<size_t>(kDevices));

    EndCycle(Take());
  }
}

}  // namespace
}  // namespace vtx::engine::testing
