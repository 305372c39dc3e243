// An engine that is already running when a pass starts (started by hand,
// or left by a controller that stopped or by a watch that lost the status):
// the start fails, and the engine gets one keep-alive check before the pass
// ends, so that a hung one is terminated and the next pass starts afresh.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/controller/pass_fixture.h"

namespace vtx::controller::testing {
namespace {

using platform::ServiceState;

const std::string kStartFailed = "Failed to send start command to Vantorix Engine";

struct RunningCase {
  const char* name;
  ServiceState state;  // what the status query finds
  int64_t stamp_age_ms;
  std::function<void(FakeServiceManager&)> arrange;
  std::vector<std::string> log_after_start;  // the lines after the failed start
  std::vector<std::string> calls_after_start;
  std::vector<int64_t> sleeps;
};
void PrintTo(const RunningCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<RunningCase> RunningCases() {
  auto none = [](FakeServiceManager&) {};
  return {
      {"FreshStampIsLeftAlone", ServiceState::kRunning, 0, none, {kTimeOut, kAlive}, {}, {}},
      {"StampJustUnderThreeMinutesIsLeftAlone",
       ServiceState::kRunning,
       179999,
       none,
       {kTimeOut, kAlive},
       {},
       {}},
      {"StaleStampIsTerminated",
       ServiceState::kRunning,
       180000,
       none,
       {kTimeOut, kTerminating, kTerminated},
       {"open-process 4242", "terminate -999"},
       {5000}},
      {"FailedTerminateIsLoggedAndNotRepeated",
       ServiceState::kRunning,
       3600000,
       [](FakeServiceManager& scm) { scm.terminate_fails = true; },
       {kTimeOut, kTerminating, kTerminateFailed},
       {"open-process 4242", "terminate -999"},
       {5000}},
      {"StartPendingIsNotTouched", ServiceState::kStartPending, 3600000, none, {}, {}, {}},
      {"StopPendingIsNotTouched", ServiceState::kStopPending, 3600000, none, {}, {}, {}},
      {"PausedIsNotTouched", ServiceState::kPaused, 3600000, none, {}, {}, {}},
      {"FailedQueryEndsThePass",
       ServiceState::kRunning,
       3600000,
       [](FakeServiceManager& scm) { scm.failing_queries = {1}; },
       {},
       {},
       {}},
  };
}

class RunningEngine : public PassFixture, public ::testing::TestWithParam<RunningCase> {
 protected:
  void Arrange(const RunningCase& c) {
    scm_->start_fails = true;
    scm_->state = c.state;
    SetStamp(kStart - static_cast<double>(c.stamp_age_ms) / 86400000.0);
    c.arrange(*scm_);
  }
};

TEST_P(RunningEngine, GetsOneKeepAliveCheck) {
  const RunningCase& c = GetParam();
  Arrange(c);
  sparky_->RunPass();
  std::vector<std::string> log = {"---" + At(0), kStartFailed};
  log.insert(log.end(), c.log_after_start.begin(), c.log_after_start.end());
  EXPECT_EQ(LogLines(), log);  // no " --- ": the pass ended early
  std::vector<std::string> calls = {"open VTXEngine", "start"};
  calls.insert(calls.end(), c.calls_after_start.begin(), c.calls_after_start.end());
  EXPECT_EQ(scm_->calls, calls);
  EXPECT_EQ(scm_->queries, 1);
  EXPECT_EQ(sleeper_.sleeps, c.sleeps);
  EXPECT_EQ(sparky_->SleepMinutes, -1);
}

INSTANTIATE_TEST_SUITE_P(Controller, RunningEngine, ::testing::ValuesIn(RunningCases()),
                         CaseName());

TEST_F(RunningEngine, HungEngineIsReplacedByTheNextPass) {
  SetInteger(kEngineSleepValue, 7);  // not read by a pass that ends early
  scm_->start_fails = true;
  scm_->state = ServiceState::kRunning;
  SetStamp(kStart - 1.0 / 24);
  scm_->state_on_start = ServiceState::kStopped;  // the fresh engine ends at once
  sleeper_.on_sleep = [this](int64_t) {
    if (!scm_->terminated_at.empty()) scm_->start_fails = false;
  };
  sleeper_.stop_at_sleep = 3;  // the pause after the second pass
  sparky_->Execute();
  EXPECT_EQ(sleeper_.sleeps, (std::vector<int64_t>{5000, 300000, 420000}));
  EXPECT_EQ(scm_->Count("start"), 2);
  EXPECT_EQ(scm_->Count("terminate -999"), 1);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "---" + At(0), kStartFailed, kTimeOut, kTerminating, kTerminated,
                "---" + At(305000), "Using default period (3min)", NextScan(7, 305000), " --- "}));
}

}  // namespace
}  // namespace vtx::controller::testing
