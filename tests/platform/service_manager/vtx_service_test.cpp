// vtx-service end to end: the tool against the stand-in service.
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/service_manager/run_files.h"
#include "tests/platform/service_manager/process_fixture.h"
#include "tests/support/run_program.h"

namespace vtx::platform {
namespace {

using vtx::testing::ProgramPath;
using vtx::testing::ProgramResult;
using vtx::testing::ReadFileOrEmpty;

using VtxServiceTest = StandInTest;

// Runs the tool as a process of its own, so a test sees just what a user would: exit status,
// standard output and standard error.
ProgramResult Tool(const std::vector<std::string>& args) {
  return vtx::testing::RunProgram(ProgramPath("vtx-service"), args);
}

// Waits until the stand-in's output file holds text.
bool OutputShows(const std::string& path, const std::string& text) {
  // Gives up after 300 rounds of 10 ms, about 3 s. Polling is needed because the service writes
  // its output some time after the tool has returned.
  for (int i = 0; i < 300; ++i) {
    if (ReadFileOrEmpty(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Polls the tool's query until its output holds text.
bool QueryShows(const std::string& text) {
  // Each round starts a new tool process, so the limit is 3 s plus the time of up to 300 runs.
  for (int i = 0; i < 300; ++i) {
    if (Tool({"query", kStandIn}).out.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One service is taken through its whole life, and each step relies on the state the step before
// it left behind.
TEST_F(VtxServiceTest, QueryStartPauseContinueStop) {
  auto query = Tool({"query", kStandIn});
  EXPECT_EQ(query.exit_status, 0) << query.err;
  // The whole text is compared: a service that has never run shows no exit code line, unlike the
  // query after the stop below.
  EXPECT_EQ(query.out,
            "SERVICE_NAME: VTXStandIn\n"
            "        STATE              : 1  STOPPED\n"
            "        PID                : 0\n");

  auto start = Tool({"start", kStandIn});  // runs until stopped
  ASSERT_EQ(start.exit_status, 0) << start.err;
  // Pending, unless the stand-in took its lock before the tool looked.
  EXPECT_TRUE(start.out.find("STATE              : 2  START_PENDING") != std::string::npos ||
              start.out.find("STATE              : 4  RUNNING") != std::string::npos)
      << start.out;
  // The pid is valid for the later comparisons only once the service is running, so the test waits
  // here and keeps this status.
  ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
  ASSERT_EQ(running.state, ServiceState::kRunning);
  query = Tool({"query", kStandIn});
  EXPECT_NE(query.out.find("STATE              : 4  RUNNING\n"), std::string::npos) << query.out;
  EXPECT_NE(query.out.find("PID                : " + std::to_string(running.process_id) + "\n"),
            std::string::npos)
      << query.out;
  // A second start is refused while the first instance runs.
  EXPECT_EQ(Tool({"start", kStandIn}).exit_status, 1);

  // Each request is checked twice, because the tool answers with the pending state at once and the
  // service reaches the final state later.
  const struct {
    const char* command;
    const char* pending;  // what the request itself shows
    const char* state;    // what the query shows once the service acted on it
  } controls[] = {
      {"pause", "STATE              : 6  PAUSE_PENDING\n", "STATE              : 7  PAUSED\n"},
      {"continue", "STATE              : 5  CONTINUE_PENDING\n",
       "STATE              : 4  RUNNING\n"},
  };
  // The order matters: "continue" needs the service that "pause" has just paused.
  for (const auto& c : controls) {
    SCOPED_TRACE(c.command);
    auto r = Tool({c.command, kStandIn});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find(c.pending), std::string::npos) << r.out;
    EXPECT_TRUE(OutputShows(RunFile(".out"), std::string(c.command) + "\n"));
    EXPECT_TRUE(QueryShows(c.state)) << Tool({"query", kStandIn}).out;
    // An unchanged pid proves that the same process was paused and continued, not replaced by a
    // new one.
    query = Tool({"query", kStandIn});
    EXPECT_NE(query.out.find("PID                : " + std::to_string(running.process_id) + "\n"),
              std::string::npos)
        << query.out;
  }
  auto stop = Tool({"stop", kStandIn});
  EXPECT_EQ(stop.exit_status, 0) << stop.err;
  EXPECT_NE(stop.out.find("STATE              : 3  STOP_PENDING"), std::string::npos) << stop.out;
  EXPECT_EQ(WaitForState(ServiceState::kStopped).state, ServiceState::kStopped);
  EXPECT_TRUE(OutputShows(RunFile(".out"), "stop\n"));
  query = Tool({"query", kStandIn});
  // The exit code line appears once a run has ended; 0 marks an orderly stop.
  EXPECT_NE(query.out.find("WIN32_EXIT_CODE    : 0  (0x0)\n"), std::string::npos) << query.out;

  // With nothing left to stop, the same command now fails and names the reason on standard error.
  auto again = Tool({"stop", kStandIn});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.err, "vtx-service: VTXStandIn: The service has not been started\n");
}

TEST_F(VtxServiceTest, PauseOfAServiceThatCannotPauseLeavesItRunning) {
  setenv("VTX_STANDIN_NO_PAUSE", "1", 1);
  ASSERT_EQ(Tool({"start", kStandIn}).exit_status, 0);
  ServiceStatusProcess running = WaitForState(ServiceState::kRunning);
  ASSERT_EQ(running.state, ServiceState::kRunning);
  EXPECT_EQ(Tool({"pause", kStandIn}).exit_status, 0) << "delivered, and ignored";
  // There is no change to poll for, so a fixed wait gives a wrongly accepted pause time to show
  // up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ServiceStatusProcess after = Query();
  EXPECT_EQ(after.state, ServiceState::kRunning);
  EXPECT_EQ(after.process_id, running.process_id);
  // The handler would have printed "pause" had the framework called it.
  EXPECT_EQ(ReadFileOrEmpty(RunFile(".out")).find("pause"), std::string::npos);
}

TEST_F(VtxServiceTest, TerminatedExitCodeAndErrors) {
  std::string error;
  // No service has run in this test, so the run folder must be made before a file can be put into
  // it.
  ASSERT_TRUE(MakeRunDir(&error)) << error;
  // Plants an exit code as if a run had ended with it. The query prints it signed and as 32 bits:
  // 2^32 - 999 = 4294966297 = 0xfffffc19.
  vtx::testing::WriteFile(RunFile(".exit"), "-999\n");
  auto query = Tool({"query", kStandIn});
  EXPECT_NE(query.out.find("WIN32_EXIT_CODE    : -999  (0xfffffc19)\n"), std::string::npos)
      << query.out;

  const struct {
    std::vector<std::string> args;
    int exit_status;
    std::string err_part;
  } cases[] = {
      {{"query", "VTXMissing"},
       1,
       "vtx-service: VTXMissing: The specified service does not exist as an installed service\n"},
      {{"query"}, 1, "usage: vtx-service"},
      {{"frobnicate", kStandIn}, 1, "unknown command 'frobnicate'"},
      {{"query", kStandIn, "extra"}, 1, "usage: vtx-service"},
  };
  // Messages are matched in part, so the usage text may grow without touching these cases. Each
  // args list needs at least one entry for the trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = Tool(c.args);
    EXPECT_EQ(r.exit_status, c.exit_status);
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
  }
  auto help = Tool({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // rfind with position 0 matches only at the very start, so the help must open with the usage
  // line, on standard output rather than standard error.
  EXPECT_EQ(help.out.rfind("usage: vtx-service", 0), 0u);
}

}  // namespace
}  // namespace vtx::platform
