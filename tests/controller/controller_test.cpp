// The controller's pass: every way a pass can go before and around the watch,
// the registry values it reads, its log, and the pause between passes.  The
// watch itself (keep-alive checks and terminating) is in watch_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/controller/pass_fixture.h"
#include "tests/platform/service/planted_files.h"

namespace vtx::controller::testing {
namespace {

using platform::ServiceState;

// Logged once for each poll that finds the service start-pending, so the number of these lines is
// the number of 5 second waits.
const std::string kWaiting = "Waiting for the Vantorix Engine to start";
// Logged in two situations: a failed first query, which ends the pass, and a failed query while
// start is pending, after which the pass goes on.
const std::string kNoStatus = "Could not get Vantorix Engine status - closing";
// Expected when the time-out value is missing or is not an integer. An integer out of range gives
// a line with the number 3 instead.
const std::string kDefaultPeriod = "Using default period (3min)";
const std::string kRunning = "The engine is running";
const std::string kStopped = "Scanning Engine Stopped";
// The closing line, written by passes that reach their end. A log without it shows a pass that was
// cut short.
const std::string kEnd = " --- ";

// ---- How a pass goes ----

struct PassCase {
  const char* name;
  // Runs after the fixture is built and before the pass, so it can override the fixture's
  // defaults.
  std::function<void(PassFixture&, FakeServiceManager&, FakeSleeper&)> arrange;
  std::vector<std::string> log;
  // What SleepMinutes must hold afterwards: -1 for a pass that ended early, otherwise the minutes
  // named in the "Time to next scan" line.
  int32_t sleep_minutes;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const PassCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<PassCase> PassCases() {
  const std::string head = "---" + PassFixture::At(0);
  // Installs a script of service states keyed by total time waited. The inner lambda copies the
  // script because it runs long after this call has returned, while the fake manager outlives the
  // pass and is held by reference.
  auto engine_at = [](FakeServiceManager& scm, FakeSleeper& sleeper,
                      std::vector<std::pair<int64_t, ServiceState>> script) {
    sleeper.on_sleep = [&scm, script](int64_t elapsed) {
      for (const auto& [at, state] : script) {
        // The match is exact, so a step takes effect only if the waits add up to that very
        // millisecond. A time between two waits would be skipped silently.
        if (elapsed == at) scm.state = state;
      }
    };
  };
  return {
      {"ServiceNotDefined",
       [](auto&, auto& scm, auto&) { scm.defined = false; },
       {head, "Failed to open the service manager interface"},
       -1},
      {"StartFailsWhileTheEngineStillRuns",
       [](auto&, auto& scm, auto&) { scm.start_fails = true; },
       {head, "Failed to send start command to Vantorix Engine"},
       -1},
      {"StatusQueryFails",
       [](auto&, auto& scm, auto&) { scm.failing_queries = {1}; },
       {head, kNoStatus},
       -1},
      {"EngineFinishedAtOnceIsNotWatched",
       [](auto&, auto& scm, auto&) { scm.state_on_start = ServiceState::kStopped; },
       {head, kDefaultPeriod, PassFixture::NextScan(5, 0), kEnd},
       5},
      {"StopPendingIsNotWatched",
       [](auto&, auto& scm, auto&) { scm.state_on_start = ServiceState::kStopPending; },
       {head, kDefaultPeriod, PassFixture::NextScan(5, 0), kEnd},
       5},
      {"WaitsWhileStartPendingThenWatches",
       [engine_at](auto&, auto& scm, auto& sleeper) {
         // Two 5 second polls bring the elapsed time to 10000, where the engine turns to running.
         // The watch logs 180000 - 10000 = 170000 and waits 10 seconds more, so the engine stops
         // at 20000, the time in the last line.
         scm.state_on_start = ServiceState::kStartPending;
         engine_at(scm, sleeper,
                   {{10000, ServiceState::kRunning}, {20000, ServiceState::kStopped}});
       },
       {head, kWaiting, kWaiting, kDefaultPeriod, kRunning, PassFixture::StillRunning(170000),
        kStopped, PassFixture::NextScan(5, 20000), kEnd},
       5},
      {"QueryFailsWhileStartPendingKeepsTheLastStatus",
       [](auto&, auto& scm, auto&) {
         scm.state_on_start = ServiceState::kStartPending;
         // Query 1 reports start-pending, and query 2 comes after one 5 second wait and fails. The
         // pass keeps start-pending as its status, which is not running, so it skips the watch and
         // closes at 5000.
         scm.failing_queries = {2};
       },
       {head, kWaiting, kNoStatus, kDefaultPeriod, PassFixture::NextScan(5, 5000), kEnd},
       5},
      {"QueryFailsDuringTheWatchEndsThePass",
       [](auto&, auto& scm, auto&) { scm.failing_queries = {2}; },
       {head, kDefaultPeriod, kRunning, PassFixture::StillRunning(170000),
        "Failed to get service status!"},
       -1},
      {"StopRequestWhileStartPendingAbandonsThePass",
       [](auto&, auto& scm, auto& sleeper) {
         scm.state_on_start = ServiceState::kStartPending;
         // The very first poll wait is refused, so one waiting line is logged and nothing follows
         // it.
         sleeper.stop_at_sleep = 1;
       },
       {head, kWaiting},
       -1},
      {"StopRequestDuringTheWatchAbandonsThePass",
       [](auto&, auto&, auto& sleeper) { sleeper.stop_at_sleep = 3; },
       {head, kDefaultPeriod, kRunning, PassFixture::StillRunning(170000),
        PassFixture::StillRunning(160000)},
       -1},
      {"EngineSleepIsReported",
       [](auto& f, auto& scm, auto&) {
         scm.state_on_start = ServiceState::kStopped;
         f.SetInteger(kEngineSleepValue, 7);
       },
       {head, kDefaultPeriod, PassFixture::NextScan(7, 0), kEnd},
       7},
      {"EngineSleepZeroIsReportedAsRead",
       [](auto& f, auto& scm, auto&) {
         scm.state_on_start = ServiceState::kStopped;
         // The pass reports the zero unchanged. The five minute fallback is applied later, when
         // Execute works out the pause.
         f.SetInteger(kEngineSleepValue, 0);
       },
       {head, kDefaultPeriod, PassFixture::NextScan(0, 0), kEnd},
       0},
      {"EngineSleepOfTheWrongTypeCountsAsMissing",
       [](auto& f, auto& scm, auto&) {
         scm.state_on_start = ServiceState::kStopped;
         // Text that looks like a number is not converted: the result is the default 5, not 10.
         f.SetText(kEngineSleepValue, "10");
       },
       {head, kDefaultPeriod, PassFixture::NextScan(5, 0), kEnd},
       5},
  };
}

// Serves both TEST_P and TEST_F. The TEST_F tests must not call GetParam, which has no value
// there.
class Pass : public PassFixture, public ::testing::TestWithParam<PassCase> {};

TEST_P(Pass, LogsEveryStep) {
  GetParam().arrange(*this, *scm_, sleeper_);
  sparky_->RunPass();
  // Compares the whole log, so an extra, missing or reordered line fails the case.
  EXPECT_EQ(LogLines(), GetParam().log);
  EXPECT_EQ(sparky_->SleepMinutes, GetParam().sleep_minutes);
  // The longest watch in the table lasts 20 seconds, far below the three minute time-out, so no
  // case may get as far as terminating.
  EXPECT_EQ(scm_->Count("terminate"), 0);
}

// The name field becomes part of the test name, so it must be unique within its table and use only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Controller, Pass, ::testing::ValuesIn(PassCases()), CaseName());

TEST_F(Pass, CallsTheEngineServiceInOrder) {
  sleeper_.on_sleep = [&](int64_t) { scm_->state = ServiceState::kStopped; };
  sparky_->RunPass();
  EXPECT_EQ(scm_->calls, (std::vector<std::string>{"open VTXEngine", "start"}));
  // One query after the start and one after the watch's 10 second wait. The fake counts queries
  // apart from the calls list, so they do not show up there.
  EXPECT_EQ(scm_->queries, 2);
  EXPECT_EQ(sleeper_.sleeps, (std::vector<int64_t>{10000}));
}

TEST_F(Pass, StartPendingIsPolledEveryFiveSeconds) {
  scm_->state_on_start = ServiceState::kStartPending;
  sleeper_.on_sleep = [&](int64_t elapsed) {
    // Queries fall at 0, 5000, 10000 and 15000. The first three see start-pending and each leads
    // to a wait; the fourth sees stopped and ends the polling.
    if (elapsed == 15000) scm_->state = ServiceState::kStopped;
  };
  sparky_->RunPass();
  EXPECT_EQ(sleeper_.sleeps, (std::vector<int64_t>{5000, 5000, 5000}));
  EXPECT_EQ(CountLines(kWaiting), 3);
}

// ---- The watch time-out ----

struct TimeOutCase {
  const char* name;
  std::function<void(PassFixture&)> arrange;
  std::string line;
  // The milliseconds left after the first 10 second step is taken off: 2 minutes give 120000 -
  // 10000 = 110000.
  int64_t first_countdown;
};
void PrintTo(const TimeOutCase& c, std::ostream* os) {
  *os << c.name;
}

// The rows sit on both sides of each limit: 2 and 1440 are taken as they are, while 1 and 1441
// fall back to 3, like zero and negative values.
std::vector<TimeOutCase> TimeOutCases() {
  auto minutes = [](int32_t v) {
    // Captures v by value because the returned lambda outlives this call.
    return [v](PassFixture& f) { f.SetInteger(kEngineTimeOutValue, v); };
  };
  const std::string three = "Engine time out (minutes): 3";
  return {
      {"One", minutes(1), three, 170000},
      {"FiveThousand", minutes(5000), three, 170000},
      {"Zero", minutes(0), three, 170000},
      {"Negative", minutes(-7), three, 170000},
      {"Two", minutes(2), "Engine time out (minutes): 2", 110000},
      {"OneDay", minutes(1440), "Engine time out (minutes): 1440", 86390000},
      {"OneDayAndAMinute", minutes(1441), three, 170000},
      {"Missing", [](PassFixture&) {}, kDefaultPeriod, 170000},
      {"WrongType", [](PassFixture& f) { f.SetText(kEngineTimeOutValue, "10"); }, kDefaultPeriod,
       170000},
  };
}

class TimeOut : public PassFixture, public ::testing::TestWithParam<TimeOutCase> {};

TEST_P(TimeOut, IsReadAndLimited) {
  GetParam().arrange(*this);
  // Stops the engine at the first wait, so even the one day time-out needs just one step of the
  // watch.
  sleeper_.on_sleep = [&](int64_t) { scm_->state = ServiceState::kStopped; };
  sparky_->RunPass();
  std::vector<std::string> log = LogLines();
  // Must be an ASSERT: the lines below index up to log[3]. The order is the heading, the time-out
  // line, the running line and the first countdown.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], GetParam().line);
  EXPECT_EQ(log[3], StillRunning(GetParam().first_countdown));
}

INSTANTIATE_TEST_SUITE_P(Controller, TimeOut, ::testing::ValuesIn(TimeOutCases()), CaseName());

// ---- Where the log goes ----

struct LogCase {
  const char* name;
  // The folder is passed in because state_ is protected in the fixture and the table's lambdas are
  // not members.
  std::function<void(PassFixture&, const std::string& state_dir)> arrange;
};
void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

class NoLog : public PassFixture, public ::testing::TestWithParam<LogCase> {
 protected:
  std::vector<std::string> StateFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(state_.path())) {
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    return names;
  }
};

TEST_P(NoLog, LinesAreDroppedAndThePassGoesOn) {
  GetParam().arrange(*this, state_.path());
  // Taken after arrange, so that files written while setting up the registry do not count as a
  // change.
  auto before = StateFiles();
  sleeper_.on_sleep = [&](int64_t) { scm_->state = ServiceState::kStopped; };
  sparky_->RunPass();
  EXPECT_EQ(scm_->Count("start"), 1);
  // 5 rather than -1 shows that the pass ran to its end without a log.
  EXPECT_EQ(sparky_->SleepMinutes, 5);
  EXPECT_EQ(StateFiles(), before);  // no log file anywhere
}

INSTANTIATE_TEST_SUITE_P(
    Controller, NoLog,
    ::testing::Values(
        LogCase{"ValueMissing", [](PassFixture& f, auto&) { f.Delete(kEngineLogValue); }},
        LogCase{"ValueOfTheWrongType",
                [](PassFixture& f, auto&) { f.SetInteger(kEngineLogValue, 1); }},
        LogCase{"ValueEmpty", [](PassFixture& f, auto&) { f.SetText(kEngineLogValue, ""); }},
        LogCase{"FolderMissing",
                [](PassFixture& f, const std::string& dir) {
                  f.SetText(kEngineLogValue, dir + "/no-such-folder/controller.log");
                }},
        LogCase{"PathIsAFolder",
                [](PassFixture& f, const std::string& dir) { f.SetText(kEngineLogValue, dir); }}),
    CaseName());

// Both passes use the same thread object, so a path remembered from the first pass would leave the
// log empty after the second.
TEST_F(NoLog, ValueIsReadAgainEachPass) {
  Delete(kEngineLogValue);
  scm_->state_on_start = ServiceState::kStopped;
  sparky_->RunPass();
  EXPECT_TRUE(LogLines().empty());
  SetText(kEngineLogValue, LogPath());
  sparky_->RunPass();
  // The engine stops at once and nothing sleeps, so the clock still stands at the start for the
  // second pass.
  EXPECT_EQ(LogLines().front(), "---" + At(0));
}

// Something planted under the log's name instead of a file: no line goes
// through a link, nothing waits on a FIFO, and the pass goes on.
class PlantedLog : public PassFixture, public ::testing::TestWithParam<vtx::testing::Planted> {};

TEST_P(PlantedLog, IsNotWrittenAndThePassGoesOn) {
  using vtx::testing::Planted;
  // Opening a FIFO for writing can block until a reader appears, so a mistake here would show as a
  // hang and not as a failed check.
  vtx::testing::HangGuard guard;
  const std::string victim = state_.path() + "/victim";
  vtx::testing::WriteFile(victim, "victim\n");
  vtx::testing::Plant(GetParam(), LogPath(), victim);
  sleeper_.on_sleep = [&](int64_t) { scm_->state = ServiceState::kStopped; };
  sparky_->RunPass();
  EXPECT_EQ(scm_->Count("start"), 1);
  EXPECT_EQ(sparky_->SleepMinutes, 5);
  // The planted object itself must survive: replacing it with a regular log file would also be an
  // error.
  EXPECT_TRUE(vtx::testing::StillPlanted(GetParam(), LogPath()));
  EXPECT_EQ(vtx::testing::ReadFileOrEmpty(victim), "victim\n");
  // Opening a dangling link with creation makes the target appear, so an unchanged link alone
  // would not prove that nothing was written.
  EXPECT_FALSE(std::filesystem::exists(victim + ".missing"));
}

INSTANTIATE_TEST_SUITE_P(Controller, PlantedLog,
                         ::testing::Values(vtx::testing::Planted::kLinkToFile,
                                           vtx::testing::Planted::kDanglingLink,
                                           vtx::testing::Planted::kFifo),
                         [](const ::testing::TestParamInfo<vtx::testing::Planted>& p) {
                           // The parameter is an enum value without a name field, so CaseName
                           // cannot be used here.
                           return std::string(vtx::testing::PlantedName(p.param));
                         });

// ---- Passes and the pause between them ----

struct PauseCase {
  const char* name;
  std::function<void(PassFixture&, FakeServiceManager&)> arrange;
  int64_t pause_ms;
};
void PrintTo(const PauseCase& c, std::ostream* os) {
  *os << c.name;
}

class Execute : public PassFixture, public ::testing::TestWithParam<PauseCase> {};

TEST_P(Execute, PausesBetweenPasses) {
  // Set before arrange so that a case can still override it.
  scm_->state_on_start = ServiceState::kStopped;
  GetParam().arrange(*this, *scm_);
  sleeper_.stop_at_sleep = 2;  // the stop request comes during the second pause
  sparky_->Execute();
  // The fake records a wait before it refuses it, so the second, stopped pause is in the list too.
  EXPECT_EQ(sleeper_.sleeps, (std::vector<int64_t>{GetParam().pause_ms, GetParam().pause_ms}));
  // The space after "open" keeps "open-process" calls out of the count.
  EXPECT_EQ(scm_->Count("open "), 2);
}

// Minutes become milliseconds, 7 * 60000 = 420000. Missing, zero and negative values, and passes
// that end early, all pause for 300000. The large case gives 6000000000, which does not fit in 32
// bits.
INSTANTIATE_TEST_SUITE_P(
    Controller, Execute,
    ::testing::Values(
        PauseCase{"EngineSleepMissing", [](auto&, auto&) {}, 300000},
        PauseCase{"EngineSleepSeven", [](auto& f, auto&) { f.SetInteger(kEngineSleepValue, 7); },
                  420000},
        PauseCase{"EngineSleepZero", [](auto& f, auto&) { f.SetInteger(kEngineSleepValue, 0); },
                  300000},
        PauseCase{"EngineSleepNegative",
                  [](auto& f, auto&) { f.SetInteger(kEngineSleepValue, -4); }, 300000},
        PauseCase{"EngineSleepLarge",
                  [](auto& f, auto&) { f.SetInteger(kEngineSleepValue, 100000); },
                  int64_t{100000} * 60000},
        PauseCase{"PassEndedEarly", [](auto&, auto& scm) { scm.defined = false; }, 300000},
        PauseCase{"StartFailedEngineStillRunning", [](auto&, auto& scm) { scm.start_fails = true; },
                  300000}),
    CaseName());

TEST_F(Execute, PassesAppendToOneLog) {
  scm_->state_on_start = ServiceState::kStopped;
  sleeper_.stop_at_sleep = 2;
  sparky_->Execute();
  std::vector<std::string> pass1 = {"---" + At(0), kDefaultPeriod, NextScan(5, 0), kEnd};
  // The second pass starts one pause later, at 300000. The time in brackets is when the line is
  // written, not when the next scan is due, so it equals the heading's time.
  std::vector<std::string> pass2 = {"---" + At(300000), kDefaultPeriod, NextScan(5, 300000), kEnd};
  std::vector<std::string> both = pass1;
  both.insert(both.end(), pass2.begin(), pass2.end());
  EXPECT_EQ(LogLines(), both);
}

// ---- Age of the keep-alive stamp ----

TEST(KeepAliveAge, CountsMillisecondsUpToAYear) {
  using platform::EncodeTime;
  const platform::DateTime now = kStart;
  // Every ordered comparison with NaN is false, so a range check written the wrong way round would
  // let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    platform::DateTime stamp;
    // A stamp ahead of the clock counts by its distance, so 10 seconds ahead gives 10000. From 365
    // days on, in either direction, the age is a fixed 1000000, which is above the 180000 at which
    // the engine counts as hung.
    int64_t age;
  } rows[] = {
      {now, 0},
      {now - EncodeTime(0, 0, 1, 500), 1500},
      {now - EncodeTime(0, 2, 59, 999), 179999},
      {now - EncodeTime(0, 3, 0, 0), 180000},
      {now - 1 - EncodeTime(2, 3, 4, 5), 86400000 + 7384005},
      {now - 364, int64_t{364} * 86400000},
      {now - 365, 1000000},
      {now - 4000, 1000000},
      {now + EncodeTime(0, 0, 10, 0), 10000},  // a stamp ahead of the clock
      {now + 400, 1000000},
      {nan, 1000000},
      {0, 1000000},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TSparkyThread::KeepAliveAge(now, row.stamp), row.age) << "stamp " << row.stamp;
  }
}

}  // namespace
}  // namespace vtx::controller::testing
