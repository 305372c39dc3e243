// The watch of a running engine: the countdown, the keep-alive check at each
// expiry and the terminate of a hung engine, over runs of minutes to hours of
// fake time.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/controller/pass_fixture.h"

namespace vtx::controller::testing {
namespace {

using platform::ServiceState;

// Runs one pass of the controller on a fake clock and compares its log, its service calls and the
// terminate times with exact expectations. A test stores registry values, installs a callback that
// plays the engine during the sleeps of the pass, then lets the pass run to its end. Callback and
// watch meet only in the service state and the keep-alive stamp. The watch polls every 10 s and
// expires once its countdown is below zero, not at zero: 2 minutes expire at 130 s, the default 3
// minutes at 190 s.
const std::string kStopped = "Scanning Engine Stopped";

// 2^50 ms is over 35,000 years, so an engine with this stop time can leave the running state only
// by being terminated.
constexpr int64_t kForever = int64_t{1} << 50;

class WatchFixture : public PassFixture {
 protected:
  // Runs a pass whose engine runs until stop_ms after its start (unless it
  // is terminated first) and reports progress at every wait for which
  // refresh(elapsed) holds.
  void RunEngine(int64_t stop_ms, std::function<bool(int64_t)> refresh) {
    // The callback stays in sleeper_ after this function has returned, so stop_ms and refresh are
    // captured by value.
    sleeper_.on_sleep = [this, stop_ms, refresh](int64_t elapsed) {
      // The pass goes on sleeping after a terminate. Without this return a stopped engine could
      // still refresh its stamp.
      if (scm_->state == ServiceState::kStopped) return;
      // The stop is tested before the refresh, so an engine does not report at the wait in which
      // it ends.
      if (elapsed >= stop_ms) {
        scm_->state = ServiceState::kStopped;
      } else if (refresh(elapsed)) {
        Refresh();
      }
    };
    sparky_->RunPass();
  }
  static std::vector<platform::DateTime> Times(std::vector<int64_t> ms) {
    std::vector<platform::DateTime> at;
    // A DateTime counts days, hence the division by the 86400000 ms of a day. The results are
    // compared without a tolerance.
    for (int64_t m : ms) at.push_back(kStart + static_cast<double>(m) / 86400000.0);
    return at;
  }
  static bool Never(int64_t) { return false; }
};

class Watch : public WatchFixture, public ::testing::Test {};

TEST_F(Watch, HungEngineIsTerminatedAtTheFirstExpiry) {
  SetInteger(kEngineTimeOutValue, 2);
  // A stamp is present but stale, so the terminate here follows from its age and not from a
  // missing value.
  SetStamp(kStart - 1.0 / 24);  // left by the engine an hour ago
  RunEngine(kForever, Never);
  std::vector<std::string> expected = {"---" + At(0), "Engine time out (minutes): 2",
                                       "The engine is running"};
  // Thirteen polls: 120000 - 10000 = 110000 is logged first, 0 does not yet expire, and -10000 at
  // 130 s does.
  for (int64_t c = 110000; c >= -10000; c -= 10000) expected.push_back(StillRunning(c));
  for (const auto& l : {kTimeOut, kTerminating, kTerminated}) expected.push_back(l);
  expected.push_back(StillRunning(-20000));  // after the 5 s pause, the engine is gone
  expected.push_back(kStopped);
  // 130 s to the expiry, 5 s of pause after the terminate and one more poll of 10 s give 145 s.
  expected.push_back(NextScan(5, 145000));
  expected.push_back(" --- ");
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(scm_->calls, (std::vector<std::string>{"open VTXEngine", "start", "open-process 4242",
                                                   "terminate -999"}));
  EXPECT_EQ(scm_->terminated_at, Times({130000}));
  EXPECT_EQ(sleeper_.sleeps.back(), 10000);
  EXPECT_EQ(sleeper_.sleeps[sleeper_.sleeps.size() - 2], 5000);
}

TEST_F(Watch, FailedTerminateIsRetriedUntilTheServiceStops) {
  SetInteger(kEngineTimeOutValue, 2);
  scm_->terminate_fails = true;
  // The pause of 5 s also follows a failed terminate: attempts at 130 s and 145 s, then the poll
  // at 160 s finds the engine stopped. The countdown is not restarted after a failure, so the next
  // poll is an expiry again.
  RunEngine(160000, Never);  // the engine ends by itself after all
  std::vector<std::string> log = LogLines();
  // The eleven lines before the closing separator, which is left out.
  std::vector<std::string> tail(log.end() - 12, log.end() - 1);
  EXPECT_EQ(tail, (std::vector<std::string>{StillRunning(-10000), kTimeOut, kTerminating,
                                            kTerminateFailed, StillRunning(-20000), kTimeOut,
                                            kTerminating, kTerminateFailed, StillRunning(-30000),
                                            kStopped, NextScan(5, 160000)}));
  EXPECT_EQ(scm_->Count("terminate"), 2);
}

TEST_F(Watch, ProcessGoneBeforeTheTerminateCountsAsFailed) {
  SetInteger(kEngineTimeOutValue, 2);
  scm_->open_process_fails = true;
  // The only attempt comes at 130 s. The next sleeps end at 135 s and 145 s, and the second of
  // them is past 140 s, so no second attempt is made.
  RunEngine(140000, Never);
  EXPECT_EQ(CountLines(kTerminateFailed), 1);
  EXPECT_EQ(CountLines(kTerminated), 0);
  EXPECT_EQ(scm_->Count("terminate"), 0);
  EXPECT_EQ(CountLines(kStopped), 1);
}

TEST_F(Watch, UnreadableEngineKeyWatchesFifteenMinutes) {
  // A pid other than the 4242 seen above shows that the process opened is the one the service
  // reports.
  scm_->pid = 77;
  const std::string garbage = "this is not a registry hive\n";
  vtx::testing::WriteFile(state_.HivePath(), garbage);
  // 15 minutes are 900 s, and the poll that takes the countdown below zero comes 10 s later, at
  // 910 s.
  RunEngine(kForever, Never);
  // Neither log nor stamp can be read: the engine is terminated when the
  // countdown of a key that could not be opened runs out.
  EXPECT_EQ(scm_->terminated_at, Times({910000}));
  EXPECT_EQ(scm_->Count("open-process 77"), 1);
  EXPECT_EQ(sparky_->SleepMinutes, 5);
  EXPECT_EQ(vtx::testing::ReadFileOrEmpty(state_.HivePath()), garbage);  // never replaced
}

// ---- The keep-alive rule at the first expiry (190 s with the default time-out) ----

struct StampCase {
  const char* name;
  std::function<void(PassFixture&)> write;  // at the moment of the check
  bool alive;
};
void PrintTo(const StampCase& c, std::ostream* os) {
  *os << c.name;
}

class KeepAlive : public WatchFixture, public ::testing::TestWithParam<StampCase> {};

TEST_P(KeepAlive, DecidesAtTheExpiry) {
  // The stamp is written in the very sleep that ends at the expiry, so the check sees exactly the
  // age under test. A live engine stops at the next poll, 200 s. After a terminate the sleeps end
  // at 195 s and 205 s, so the second condition is not met and only the terminate stops the
  // service.
  sleeper_.on_sleep = [this](int64_t elapsed) {
    if (elapsed == 190000) GetParam().write(*this);
    if (elapsed == 200000) scm_->state = ServiceState::kStopped;
  };
  sparky_->RunPass();
  EXPECT_EQ(CountLines(kTimeOut), 1);
  if (GetParam().alive) {
    EXPECT_EQ(CountLines(kAlive), 1);
    EXPECT_TRUE(scm_->terminated_at.empty());
  } else {
    EXPECT_EQ(CountLines(kAlive), 0);
    EXPECT_EQ(scm_->terminated_at, Times({190000}));
  }
}

// Stores arbitrary bytes under an arbitrary type, which SetStamp cannot do, to build malformed
// stamps.
void Raw(PassFixture& f, uint32_t type, std::vector<uint8_t> bytes) {
  f.WithKey([&](platform::Registry& r) {
    r.WriteRaw(common::kEngineTime, type, bytes.data(), bytes.size());
  });
}

std::vector<StampCase> StampCases() {
  // The age is taken from the fake clock when the stamp is written, not when the case is built. A
  // negative age puts the stamp in the future.
  auto aged = [](int64_t ms) {
    return [ms](PassFixture& f) {
      f.SetStamp(platform::Now() - static_cast<double>(ms) / 86400000.0);
    };
  };
  // The limit is exclusive: 179999 ms is alive, 180000 ms is not. A stamp slightly ahead of the
  // clock is accepted, one an hour ahead is not, and a value that cannot be read as a stamp counts
  // as no sign of life.
  return {
      {"Fresh", aged(0), true},
      {"JustUnderThreeMinutes", aged(179999), true},
      {"ThreeMinutes", aged(180000), false},
      {"Missing", [](PassFixture&) {}, false},
      {"TenSecondsAhead", aged(-10000), true},
      {"AnHourAhead", aged(-3600000), false},
      {"NotANumber", [](PassFixture& f) { f.SetStamp(std::numeric_limits<double>::quiet_NaN()); },
       false},
      {"Zero", [](PassFixture& f) { f.SetStamp(0); }, false},
      {"OfTheWrongType", [](PassFixture& f) { f.SetInteger(common::kEngineTime, 1); }, false},
      {"TooShort",
       [](PassFixture& f) {
         Raw(f, platform::kRegBinary, {1, 2, 3, 4});
       },
       false},
      {"TooLong", [](PassFixture& f) { Raw(f, platform::kRegBinary, std::vector<uint8_t>(16, 1)); },
       false},
  };
}

INSTANTIATE_TEST_SUITE_P(Controller, KeepAlive, ::testing::ValuesIn(StampCases()), CaseName());

// ---- Long runs ----

struct LongRunCase {
  const char* name;
  int32_t time_out_minutes;  // 0: none configured
  int64_t refresh_every_ms;
  int64_t run_ms;
  bool logged;  // a day of polls is checked without the (slow, synced) log
};
void PrintTo(const LongRunCase& c, std::ostream* os) {
  *os << c.name;
}

class LongRun : public WatchFixture, public ::testing::TestWithParam<LongRunCase> {};

TEST_P(LongRun, EngineThatKeepsReportingIsNeverTerminated) {
  const LongRunCase& c = GetParam();
  // With 0 the value stays absent, so the default time-out applies.
  if (c.time_out_minutes) SetInteger(kEngineTimeOutValue, c.time_out_minutes);
  if (!c.logged) Delete(kEngineLogValue);
  // Needed by the two-minute case: its first expiry at 130 s comes before the first report at 180
  // s, and only this stamp, then 130 s old, keeps the engine alive.
  Refresh();
  RunEngine(c.run_ms, [&c](int64_t elapsed) { return elapsed % c.refresh_every_ms == 0; });
  EXPECT_TRUE(scm_->terminated_at.empty());
  EXPECT_EQ(scm_->Count("open-process"), 0);
  // An exact match also rules out the extra 5 s pauses that follow a terminate attempt.
  EXPECT_EQ(sleeper_.elapsed_ms, c.run_ms);  // watched to its end
  if (c.logged) {
    int expiries = CountLines(kTimeOut);
    // Guards against a run that passes because no check took place. An hour holds 18 expiries at
    // 190 s and 27 at 130 s.
    EXPECT_GT(expiries, 5);
    EXPECT_EQ(CountLines(kAlive), expiries);
    EXPECT_EQ(CountLines(kStopped), 1);
  }
}

// Reports every 180 s are at most 170 s old at an expiry, because polls fall on multiples of 10 s
// and a report due at the expiry is written first. With one day the expiries come 10 s and 20 s
// after an hourly report, and 50 hours cover two of them.
INSTANTIATE_TEST_SUITE_P(
    Controller, LongRun,
    ::testing::Values(LongRunCase{"DefaultTimeOutEveryThreeMinutes", 0, 180000, 3600000, true},
                      LongRunCase{"TwoMinutesEveryThreeMinutes", 2, 180000, 3600000, true},
                      LongRunCase{"OneDayEveryHour", 1440, 3600000, 50 * 3600000, false}),
    CaseName());

struct SilenceCase {
  const char* name;
  int64_t last_report_ms;
  int64_t terminated_ms;
};
void PrintTo(const SilenceCase& c, std::ostream* os) {
  *os << c.name;
}

class Silence : public WatchFixture, public ::testing::TestWithParam<SilenceCase> {};

// With the default time-out the expiries come every 190 s (19 polls).
TEST_P(Silence, EngineIsTerminatedAtTheFirstExpiryWithAStaleStamp) {
  Refresh();
  const int64_t last = GetParam().last_report_ms;
  // The engine reports at every poll up to and including `last`, then hangs without stopping.
  RunEngine(kForever, [last](int64_t elapsed) { return elapsed <= last; });
  EXPECT_EQ(scm_->terminated_at, Times({GetParam().terminated_ms}));
  EXPECT_EQ(CountLines(kTerminating), 1);
  EXPECT_EQ(CountLines(kTerminated), 1);
  EXPECT_EQ(CountLines(kStopped), 1);
}

// Reports until 300 s pass the checks at 190 s and 380 s and are 270 s old at 570 s. A last report
// at 390 s is exactly 180 s old there, which is too old. One at 400 s is 170 s old, so the engine
// lives until 760 s.
INSTANTIATE_TEST_SUITE_P(Controller, Silence,
                         ::testing::Values(SilenceCase{"QuietFromTheStart", 0, 190000},
                                           SilenceCase{"QuietAfterFiveMinutes", 300000, 570000},
                                           SilenceCase{"ExactlyThreeMinutesOld", 390000, 570000},
                                           SilenceCase{"JustFreshEnough", 400000, 760000}),
                         CaseName());

}  // namespace
}  // namespace vtx::controller::testing
