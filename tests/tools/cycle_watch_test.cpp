// vtx-service watch VTXEngine in plain-lines mode (its output is a pipe):
// against values the test changes while a stand-in holds the engine's lock,
// and against real engine cycles, a clean one and one killed at a mark.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <string>

#include "platform/datetime/datetime.h"
#include "tests/support/engine_setup.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/cycle_fixture.h"

namespace vtx::testing {
namespace {

constexpr const char* kWaiting =
    "no cycle is running (last status 0E0: cycle finished cleanly); waiting for the next one";

class CycleWatchTest : public ::testing::Test {
 protected:
  static std::unique_ptr<RunningTool> Watch() {
    return std::make_unique<RunningTool>(ProgramPath("vtx-service"),
                                         std::vector<std::string>{"watch", "VTXEngine"});
  }
  // Writes a status and returns the line the watch shows for it.
  static std::string Report(int32_t step, int32_t progress, const std::string& words) {
    const double t = platform::Now();
    WriteKeepAlive(step, progress, t);
    return platform::DateTimeToStr(t) + "  " + std::to_string(step) + "E" +
           std::to_string(progress) + "  " + words;
  }
  ScopedStateDir state_;
};

TEST_F(CycleWatchTest, FollowsTheValuesUntilTheCycleEnds) {
  const struct {
    const char* name;
    bool dies;
    std::vector<std::string> end;  // the lines after the last status
    int exit_status;
  } cases[] = {
      {"clean end", false, {"last cycle: finished cleanly at @", "next start: runs normally"}, 0},
      {"death",
       true,
       {"last cycle: died in scan phase: device presence bookkeeping",
        "next start: reports the recovery and runs normally",
        "next start logs: Vantorix reloaded from a runtime issue during the last scan. The issue "
        "lasted for <outage>. The status when the crash occurred was: 2E500 [@]"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cycle has begun but not reported yet: the status is the last one's.
    std::string line = Report(0, 0, "cycle finished cleanly (left by the cycle before)");
    auto engine = std::make_unique<EngineRunStandIn>();
    auto watch = Watch();
    EXPECT_EQ(watch->ReadLine(), line);
    line = Report(1, 10, "start-up: cycle started, before the database mount");
    EXPECT_EQ(watch->ReadLine(), line);
    line = Report(3, 137, "scan phase: device scan, 37 % of the devices taken");
    EXPECT_EQ(watch->ReadLine(), line);
    // A new stamp alone is no change of step or progress.
    Report(3, 137, "");
    usleep(600 * 1000);
    line = Report(2, 500, "scan phase: device presence bookkeeping");
    EXPECT_EQ(watch->ReadLine(), line);
    std::string stamp = line.substr(0, 19);
    if (c.dies) {
      engine->Kill();
    } else {
      line = Report(0, 0, "cycle finished cleanly");
      stamp = line.substr(0, 19);
      engine->End();
      EXPECT_EQ(watch->ReadLine(), line);
    }
    std::string rest;
    for (std::string end : c.end) rest += std::regex_replace(end, std::regex("@"), stamp) + "\n";
    EXPECT_EQ(watch->ReadRest(), rest);
    EXPECT_EQ(watch->Wait(), c.exit_status);
  }
}

TEST_F(CycleWatchTest, CtrlCEndsTheWaitCleanly) {
  WriteKeepAlive(0, 0, platform::Now());
  auto watch = Watch();
  EXPECT_EQ(watch->ReadLine(), kWaiting);
  watch->Signal(SIGINT);
  EXPECT_EQ(watch->ReadRest(), "stopped: 0E0  cycle finished cleanly\n");
  EXPECT_EQ(watch->Wait(), 130);
}

// Real cycles: the watch waits for the engine, follows it (a quick cycle may
// pass some marks between two polls) and ends with it.  A death is shown as
// the status it left, in the words the next start then logs.
TEST_F(CycleWatchTest, FollowsRealCyclesToTheirEnd) {
  TempDir db;
  ConfigureEngine(db.path());
  WriteKeepAlive(0, 0, platform::Now());
  const std::regex status_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  -?\d+E-?\d+  .*)");

  auto watch = Watch();
  ASSERT_EQ(watch->ReadLine(), kWaiting);
  ProgramResult r = RunProgram(ProgramPath("vtx-engine"), {});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::string out = watch->ReadRest();
  EXPECT_EQ(watch->Wait(), 0) << out;
  EXPECT_NE(out.find("  0E0  cycle finished cleanly\nlast cycle: finished cleanly at "),
            std::string::npos)
      << out;
  // Each line before the end is one known status.
  std::string lines = out.substr(0, out.find("last cycle: "));
  for (size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string line = lines.substr(at, nl - at);
    EXPECT_TRUE(std::regex_match(line, status_line)) << line;
    EXPECT_EQ(line.find("no mark of the cycle"), std::string::npos) << line;
  }

  watch = Watch();
  ASSERT_EQ(watch->ReadLine(), kWaiting);
  r = RunProgram(ProgramPath("vtx-engine-hooked"), {}, {{"VTX_TEST_KILL_AT", "3:1"}});
  ASSERT_EQ(r.term_signal, SIGKILL) << r.err;
  out = watch->ReadRest();
  EXPECT_EQ(watch->Wait(), 2) << out;
  std::smatch m;
  const std::regex death(
      "  3E1  scan phase: device scan started\n"
      "last cycle: died in scan phase: device scan started\n"
      "next start: reports the recovery and runs normally\n"
      "next start logs: (Vantorix reloaded from a runtime issue during the last scan. The issue "
      "lasted for )<outage>(\\. The status when the crash occurred was: 3E1 \\[[^\\]]+\\])\n$");
  ASSERT_TRUE(std::regex_search(out, m, death)) << out;

  // The next start logs that very line, with the outage it measured.
  r = RunProgram(ProgramPath("vtx-engine"), {});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string log = ReadFileOrEmpty(db.File("vantorix.log"));
  const size_t head = log.find(m[1].str());
  ASSERT_NE(head, std::string::npos) << log;
  const std::string line = log.substr(head, log.find("\r\n", head) - head);
  EXPECT_TRUE(line.ends_with(m[2].str())) << line;
}

}  // namespace
}  // namespace vtx::testing
